// The whole kiosk, offscreen, measured from outside through its trace and /proc:
//
//   bench_kiosk_run startup [RUNS]          start-up to the town movie's first frame
//   bench_kiosk_run idle MOVIE [SECONDS]    main-thread wakeups/s and CPU while MOVIE shows
//   bench_kiosk_run idle still [SECONDS]    the same with a still fixture presentation
//   bench_kiosk_run soak MOVIE [MINUTES]    memory and descriptors while MOVIE shows, with music
//
// The town raises "returnmusic" from its second animation frame, so the time of that command in
// the trace is the time its first frame was drawn. For "idle" the kiosk runs from a program
// folder of its own whose ORtown.swf is MOVIE, and is measured from 5 s after start-up.

#include "tests/linux/support/PackageWriter.h"
#include "tests/linux/support/TempFolder.h"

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

struct Kiosk {
    pid_t pid = -1;
    Clock::time_point started;
};

Kiosk start(const TempFolder& run, const fs::path& programFolder) {
    std::string ports(65536, '\0');
    ports[0x8048] = static_cast<char>(143);
    run.write("ports", ports);
    run.write("kiosk.conf",
              "[serial]\nCOM1=/nonexistent\n[ports]\ndevice=" + (run.path() / "ports").string() +
                  "\n[printer]\noutput=pdf:" + run.path().string() +
                  "\n[diagnostics]\ntrace=" + (run.path() / "trace.jsonl").string() + "\n");
    fs::remove(run.path() / "trace.jsonl");
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ORIVANCE_KIOSK_CONFIG", (run.path() / "kiosk.conf").c_str(), 1);
    const std::string program = (programFolder / "orivance-kiosk").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    Kiosk kiosk;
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

void stop(const Kiosk& kiosk) {
    ::kill(kiosk.pid, SIGTERM);
    ::waitpid(kiosk.pid, nullptr, 0);
}

// The trace time of the first record that holds the marker, in steady_clock nanoseconds; ends
// the kiosk and the benchmark when none comes within 20 s.
int64_t waitForTrace(const TempFolder& run, const Kiosk& kiosk, const std::string& marker) {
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

// The kiosk's web engine helper processes: every descendant of the kiosk.
std::vector<pid_t> helpers(pid_t kiosk) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (std::all_of(name.begin(), name.end(), ::isdigit))
            parents[std::stoi(name)] = cpuAndParent(std::stoi(name)).second;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parents) {
        for (pid_t up = parent; up > 1; up = parents.count(up) ? parents[up] : 0) {
            if (up == kiosk) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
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
    for (pid_t pid : helpers(kiosk))
        s.helperTicks += cpuAndParent(pid).first;
    return s;
}

// Resident memory in MB: all of it, and the part no other process shares. Proportional sizes
// are no use here: they move with every other web engine process on the machine.
std::pair<double, double> residentMb(pid_t pid) {
    const std::string rollup = readFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
    return {field(rollup, "Rss") / 1024.0,
            (field(rollup, "Private_Clean") + field(rollup, "Private_Dirty")) / 1024.0};
}

struct Memory {
    double rss = 0; // the kiosk and its helpers, summed
    double uss = 0; // of which private to each
    long descriptors = 0;
    size_t processes = 0;
};

Memory memory(pid_t kiosk) {
    std::vector<pid_t> all = helpers(kiosk);
    all.push_back(kiosk);
    Memory m;
    for (pid_t pid : all) {
        const auto [rss, uss] = residentMb(pid);
        m.rss += rss;
        m.uss += uss;
    }
    m.processes = all.size();
    m.descriptors = std::distance(fs::directory_iterator("/proc/" + std::to_string(kiosk) + "/fd"),
                                  fs::directory_iterator());
    return m;
}

// The slope of a least-squares line through the samples, in MB per minute.
double slopePerMinute(const std::vector<std::pair<double, double>>& samples) {
    double n = samples.size(), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : samples) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

int startup(int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        TempFolder run;
        const Kiosk kiosk = start(run, builtProgramFolder);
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
    const Kiosk kiosk = start(run, program);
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

// The movie shows with a visitor present and its music on (the town plays the code "2" it is
// handed at start-up); after a warm-up of two minutes memory is sampled every 20 s.
int soak(const std::string& movie, int minutes) {
    TempFolder run;
    const fs::path program = run.path() / "program";
    fs::create_directories(program);
    fs::copy_file(builtProgramFolder / "orivance-kiosk", program / "orivance-kiosk");
    fs::copy_file(movie, program / "ORtown.swf");
    const Kiosk kiosk = start(run, program);
    waitForTrace(run, kiosk, movieLoaded);
    const Memory start = memory(kiosk.pid);
    std::printf("start: RSS %.1f MB (private %.1f MB) in %zu processes, %ld descriptors\n",
                start.rss, start.uss, start.processes, start.descriptors);
    std::this_thread::sleep_for(std::chrono::minutes(2));
    const Memory warm = memory(kiosk.pid);
    std::printf("after warm-up: RSS %.1f MB (private %.1f MB), %ld descriptors\n", warm.rss,
                warm.uss, warm.descriptors);
    std::fflush(stdout);
    std::vector<std::pair<double, double>> samples{{0, warm.rss}};
    const auto from = Clock::now();
    Memory last = warm;
    while (Clock::now() - from < std::chrono::minutes(minutes)) {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        last = memory(kiosk.pid);
        const double at = std::chrono::duration<double>(Clock::now() - from).count() / 60;
        samples.emplace_back(at, last.rss);
        std::printf("%5.1f min: RSS %.1f MB (private %.1f MB) in %zu processes, %ld descriptors\n",
                    at, last.rss, last.uss, last.processes, last.descriptors);
        std::fflush(stdout);
    }
    std::printf("over %d min after warm-up: RSS %+.1f MB (private %+.1f MB), slope %+.3f MB/min "
                "(target < 0.2), descriptors %ld -> %ld\n",
                minutes, last.rss - warm.rss, last.uss - warm.uss, slopePerMinute(samples),
                warm.descriptors, last.descriptors);
    stop(kiosk);
    return 0;
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "startup")
        return startup(argc > 2 ? std::atoi(argv[2]) : 6);
    if (mode == "idle" && argc > 2)
        return idle(argv[2], argc > 3 ? std::atoi(argv[3]) : 60);
    if (mode == "soak" && argc > 2)
        return soak(argv[2], argc > 3 ? std::atoi(argv[3]) : 10);
    std::fprintf(stderr, "usage: bench_kiosk_run startup [RUNS] | idle MOVIE|still [SECONDS] | "
                         "soak MOVIE [MINUTES]\n");
    return 2;
}
