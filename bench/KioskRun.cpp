// The whole kiosk, offscreen, measured from outside through its trace and /proc:
//
//   bench_kiosk_run startup [RUNS]          start-up to the town movie's first frame
//   bench_kiosk_run idle MOVIE [SECONDS]    main-thread wakeups/s and CPU while MOVIE shows
//   bench_kiosk_run idle still [SECONDS]    the same with a still fixture presentation
//
// The town raises "returnmusic" from its second animation frame, so the time of that command in
// the trace is the time its first frame was drawn. For "idle" the kiosk runs from a program
// folder of its own whose ORtown.swf is MOVIE, and is measured from 5 s after start-up.

#include "tests/linux/support/PackageWriter.h"
#include "tests/linux/support/TempFolder.h"
#include "tools/RunFolder.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orivance {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path builtProgramFolder = KIOSK_PROGRAM_FOLDER;

const char* stillPage = R"(<!doctype html><body style="margin:0;background:#1a3f73;color:#fff;
  font:48px sans-serif;display:grid;place-items:center;height:100vh">Still<script>
  requestAnimationFrame(() => requestAnimationFrame(() => kiosk.fscommand('returnmusic')));
</script>)";

// A started orivance-kiosk process.
struct RunningKiosk {
    pid_t pid = -1;
    Clock::time_point started;
};

RunningKiosk start(const TempFolder& run, const fs::path& programFolder) {
    const RunFolder files{run.path()};
    files.writePorts();
    files.writeConfig("fullscreen");
    fs::remove(files.trace());
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ORIVANCE_KIOSK_CONFIG", files.config().c_str(), 1);
    const std::string program = (programFolder / "orivance-kiosk").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    RunningKiosk kiosk;
    kiosk.started = Clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&kiosk.pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return kiosk;
}

void stop(const RunningKiosk& kiosk) {
    ::kill(kiosk.pid, SIGTERM);
    ::waitpid(kiosk.pid, nullptr, 0);
}

// The trace time of the first record that holds the marker, in steady_clock nanoseconds; ends
// the kiosk and the benchmark when none comes within 20 s.
int64_t waitForTrace(const TempFolder& run, const RunningKiosk& kiosk, const std::string& marker) {
    for (int i = 0; i < 4000; ++i) {
        std::ifstream in(run.path() / "trace.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(marker) != std::string::npos)
                return std::stoll(line.substr(line.find(':') + 1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "no %s in the trace within 20 s\n", marker.c_str());
    stop(kiosk);
    std::exit(1);
}

const std::string firstFrame = R"("src":"player","op":"FSCommand","command":"returnmusic")";
const std::string movieLoaded = R"("src":"player","op":"Movie")";

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

long field(const std::string& status, const std::string& name) {
    const size_t at = status.find(name + ":");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + name.size() + 1);
}

// utime + stime in clock ticks, and the parent, from /proc/PID/stat.
std::pair<long, pid_t> cpuAndParent(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return {0, 0};
    std::istringstream fields(stat.substr(end + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    if (values.size() < 13)
        return {0, 0};
    return {std::atol(values[11].c_str()) + std::atol(values[12].c_str()),
            static_cast<pid_t>(std::atol(values[1].c_str()))};
}

struct Sample {
    long wakeups = 0;     // main thread context switches
    long kioskTicks = 0;  // the kiosk process
    long helperTicks = 0; // its web engine helper processes
};

Sample sample(pid_t kiosk) {
    Sample s;
    const std::string status =
        readFile("/proc/" + std::to_string(kiosk) + "/task/" + std::to_string(kiosk) + "/status");
    s.wakeups =
        field(status, "voluntary_ctxt_switches") + field(status, "nonvoluntary_ctxt_switches");
    s.kioskTicks = cpuAndParent(kiosk).first;
    std::map<pid_t, std::pair<long, pid_t>> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (std::all_of(name.begin(), name.end(), ::isdigit))
            all[std::stoi(name)] = cpuAndParent(std::stoi(name));
    }
    for (const auto& [pid, info] : all) {
        for (pid_t up = info.second; up > 1; up = all.count(up) ? all[up].second : 0) {
            if (up == kiosk) {
                s.helperTicks += info.first;
                break;
            }
        }
    }
    return s;
}

int startup(int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        TempFolder run;
        const RunningKiosk kiosk = start(run, builtProgramFolder);
        const int64_t frame = waitForTrace(run, kiosk, firstFrame);
        const double ms =
            (frame - std::chrono::nanoseconds(kiosk.started.time_since_epoch()).count()) / 1e6;
        times.push_back(ms);
        std::printf("run %d: start-up to first frame %.0f ms%s\n", i + 1, ms,
                    i == 0 ? " (first run)" : "");
        stop(kiosk);
    }
    std::vector<double> warm(times.begin() + 1, times.end());
    std::sort(warm.begin(), warm.end());
    if (!warm.empty())
        std::printf("warm: median %.0f ms, worst %.0f ms   (target < 1500 ms)\n",
                    warm[warm.size() / 2], warm.back());
    return 0;
}

int idle(const std::string& movie, int seconds) {
    TempFolder run;
    const fs::path program = run.path() / "program";
    fs::create_directories(program);
    fs::copy_file(builtProgramFolder / "orivance-kiosk", program / "orivance-kiosk");
    if (movie == "still")
        writePackage(program / "ORtown.swf", {{"index.html", stillPage}});
    else
        fs::copy_file(movie, program / "ORtown.swf");
    const RunningKiosk kiosk = start(run, program);
    waitForTrace(run, kiosk, movieLoaded);
    std::this_thread::sleep_for(std::chrono::seconds(5)); // let start-up settle
    const Sample before = sample(kiosk.pid);
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Sample after = sample(kiosk.pid);
    const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("%s over %.0f s: main thread %.1f wakeups/s, kiosk process %.1f %% of a core, "
                "web engine helpers %.1f %% of a core\n",
                movie.c_str(), elapsed, (after.wakeups - before.wakeups) / elapsed,
                100 * (after.kioskTicks - before.kioskTicks) / tick / elapsed,
                100 * (after.helperTicks - before.helperTicks) / tick / elapsed);
    stop(kiosk);
    return 0;
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "startup")
            return startup(argc > 2 ? std::atoi(argv[2]) : 6);
        if (mode == "idle" && argc > 2)
            return idle(argv[2], argc > 3 ? std::atoi(argv[3]) : 60);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_kiosk_run: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_kiosk_run startup [RUNS] | idle MOVIE|still [SECONDS]\n");
    return 2;
}
