// A movie shown for a long time on the real web player, its memory sampled per process:
//
//   bench_movie_soak town|town-silent|intro|loop|still|beat [MINUTES] [--debug-port PORT]
//
// town plays the town with its music (code "2"), town-silent with music off (code "0"), intro the
// attract movie, loop a Flash movie that loops for ever, still a page where nothing moves (what
// the engine does alone), beat that page with a variable set every half second (as a sensor's
// poll would). After a three-minute warm-up, each process's resident memory is sampled
// every 30 s for MINUTES (60 unless given), and the least-squares slope of each kind is reported:
// this process (the kiosk's side of the engine), the renderers, and the engine's other processes,
// each also by its anonymous and shared memory alone (-anon: what a page or the engine keeps, not
// the library pages it has touched). The target: each at most 0.2 MB/min.
//
// --debug-port opens the engine's remote debugging on 127.0.0.1:PORT, for bench/heap-probe.mjs to
// take the page's heap snapshots (the kiosk itself never opens it).

#include "bench/EngineProcesses.h"
#include "testkit/PlayerRig.h"
#include "testkit/SwfWriter.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace orivance {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto warmUp = 3min;
constexpr auto every = 30s;
constexpr double targetMbPerMinute = 0.2;

std::string loopingMovie(const fs::path& folder) {
    const fs::path file = folder / "loop.swf";
    SwfWriter movie(800, 600, 24);
    movie.background({0x1a, 0x3f, 0x73}).rectangle(1, 200, 150, {0xf0, 0xa0, 0x20});
    for (int frame = 0; frame < 48; ++frame)
        movie.place(1, 1, 10 * frame, 5 * frame, frame > 0).showFrame();
    movie.write(file);
    return file.string();
}

int soak(const std::string& which, int minutes) {
    PlayerRig rig;
    const std::string program = KIOSK_PROGRAM_FOLDER;
    std::string movie = program + "/ORtown.swf";
    std::string music = "2";
    if (which == "town-silent")
        music = "0";
    else if (which == "intro")
        movie = program + "/intro.swf";
    else if (which == "loop")
        movie = loopingMovie(rig.folder.path());
    else if (which == "still")
        movie = rig.movie("still.swf", {{"index.html", "<!doctype html><p>nothing moves</p>"}});
    else if (which != "town" && which != "beat")
        return 2;
    if (which == "beat")
        movie = rig.movie("beat.swf", {{"index.html", "<!doctype html><p>nothing moves</p>"}});
    rig.player.Movie(movie);
    rig.player.SetVariable("musiccode", music);
    QTimer beat;
    int beats = 0;
    QObject::connect(&beat, &QTimer::timeout,
                     [&] { rig.player.SetVariable("beat", std::to_string(++beats % 2)); });
    if (which == "beat")
        beat.start(500);
    processFor(static_cast<int>(std::chrono::milliseconds(warmUp).count()));
    std::map<std::string, std::vector<double>> samples;
    std::vector<double> at;
    const int count = minutes * 2 + 1;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            processFor(static_cast<int>(std::chrono::milliseconds(every).count()));
        at.push_back(i * 0.5);
        for (const auto& [kind, mb] : engineProcesses::memoryByKind(::getpid()))
            samples[kind].resize(at.size() - 1), samples[kind].push_back(mb);
        std::printf("%5.1f min:", at.back());
        for (const auto& [kind, mb] : samples)
            std::printf(" %s %.1f MB", kind.c_str(), mb.back());
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("%s, %d min after a %lld min warm-up, a sample every %lld s:\n", which.c_str(),
                minutes, static_cast<long long>(warmUp.count()),
                static_cast<long long>(every.count()));
    for (const auto& [kind, mb] : samples) {
        const double perMinute = engineProcesses::slope(at, mb);
        // The renderer's garbage builds up for minutes and goes at once: whether the lows and
        // highs of the second half are above those of the first tells a saw from a climb.
        const auto half = mb.begin() + static_cast<std::ptrdiff_t>(mb.size() / 2);
        const auto [low1, high1] = std::minmax_element(mb.begin(), half);
        const auto [low2, high2] = std::minmax_element(half, mb.end());
        std::printf("  %-14s %.1f -> %.1f MB, slope %+.3f MB/min (target <= %.1f)%s; first half "
                    "%.1f-%.1f, second %.1f-%.1f\n",
                    kind.c_str(), mb.front(), mb.back(), perMinute, targetMbPerMinute,
                    perMinute <= targetMbPerMinute ? "" : "  OVER", *low1, *high1, *low2, *high2);
    }
    return 0;
}

} // namespace

} // namespace orivance

int main(int argc, char** argv) {
    using namespace orivance;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string debugPort;
    if (args.size() >= 2 && args[args.size() - 2] == "--debug-port") {
        debugPort = args.back();
        args.resize(args.size() - 2);
    }
    const std::string which = !args.empty() ? args[0] : "";
    const int minutes = args.size() > 1 ? std::atoi(args[1].c_str()) : 60;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PlayerControlLinux::prepareProcess();
    // After the player's preparation, which clears it for the kiosk.
    const bool portOk = debugPort.find_first_not_of("0123456789") == std::string::npos;
    if (!debugPort.empty() && portOk)
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", ("127.0.0.1:" + debugPort).c_str());
    QApplication app(argc, argv);
    const int result = minutes > 0 && portOk ? soak(which, minutes) : 2;
    if (result == 2)
        std::fprintf(stderr,
                     "usage: bench_movie_soak town|town-silent|intro|loop|still|beat [MINUTES] "
                     "[--debug-port PORT]\n");
    return result;
}
