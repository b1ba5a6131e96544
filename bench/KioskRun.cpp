// The whole kiosk, offscreen on a 1920 x 1080 screen, measured from outside through its trace and
// /proc:
//
//   bench_kiosk_run startup [RUNS]          start-up to the town movie's first frame
//   bench_kiosk_run idle MOVIE [SECONDS]    main-thread wakeups/s and CPU while MOVIE shows
//   bench_kiosk_run idle flash [SECONDS]    the same with a simple looping Flash movie
//   bench_kiosk_run idle still [SECONDS]    the same with a still fixture presentation
//   KIOSK_PROGRAM=FILE bench_kiosk_run ... runs another build of the kiosk (idle, latency)
//   bench_kiosk_run latency [EVENTS]        serial bytes on COM1 (a pseudo-terminal) through the
//                                           kiosk to a still page that answers with a command
//   bench_kiosk_run flash-latency [EVENTS]  the same to a 30 fps ActionScript 2 movie that
//                                           answers from its next frame script
//   bench_kiosk_run swipe [EVENTS]          a card swiped at MSR1 (a pseudo-terminal) to the page
//   bench_kiosk_run hold pdf|cups|escpos [PRINTS]  a command queued behind printcode, and the
//                                           touch to the printer, receipts 1-5 and error
//   bench_kiosk_run --cpus=one|all MODE ... the kiosk with [performance] cpus= set so
//   bench_kiosk_run --cpu-dma-latency=US MODE ...  and cpu_dma_latency= (run as root, or with
//                                           /dev/cpu_dma_latency given to the user)
//   bench_kiosk_run soak MOVIE [MINUTES]    memory and descriptors while MOVIE shows, with music
//   bench_kiosk_run hour [MINUTES]          the first hours of a kiosk, compressed into MINUTES (60
//                                           unless given): the shipped movies, visitors, touches
//                                           that print, swipes, serial codes, music changes,
//                                           renderers killed and the fleet's broker cut away, with
//                                           memory and descriptor slopes, receipts and fleet
//                                           events against those asked, and every stall
//
// The town raises "returnmusic" from its second animation frame, so the time of that command in
// the trace is the time its first frame was drawn. For "idle" the kiosk runs from a program
// folder of its own whose ORtown.swf is MOVIE, and is measured from 5 s after start-up. A cold
// start-up comes after the pages of every file the last kiosk and its engine mapped have been
// dropped from the page cache (where no other process maps them too) and with a fresh home and
// cache folder; a warm one follows it at once with the same folders.

#include "adapters/fleet/FleetTopics.h"
#include "adapters/fleet/MqttClient.h"
#include "bench/BenchBroker.h"
#include "bench/EngineProcesses.h"
#include "bench/LinkCutter.h"
#include "testkit/PackageWriter.h"
#include "testkit/PrivateCupsd.h"
#include "testkit/SwfWriter.h"
#include "testkit/TempFolder.h"
#include "tools/DemoCards.h"
#include "tools/RunFolder.h"
#include "tools/devsim/EscPosPrinter.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace orivance {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path builtProgramFolder = KIOSK_PROGRAM_FOLDER;

// The kiosk measured: the one built beside the benchmark, or $KIOSK_PROGRAM, so that another
// build can be compared with it in the same run.
fs::path kioskProgram() {
    const char* other = std::getenv("KIOSK_PROGRAM");
    return other && *other ? fs::path(other) : builtProgramFolder / "orivance-kiosk";
}

const char* stillPage = R"(<!doctype html><body style="margin:0;background:#1a3f73;color:#fff;
  font:48px sans-serif;display:grid;place-items:center;height:100vh">Still<script>
  requestAnimationFrame(() => requestAnimationFrame(() => kiosk.fscommand('returnmusic')));
</script>)";

// A Flash movie as old kiosk movies were: 12 frames a second, a square that crosses the stage in
// a second, over and over.
std::string loopingFlashMovie() {
    SwfWriter movie(800, 600, 12);
    movie.background({0x1a, 0x3f, 0x73}).rectangle(1, 100, 100, {0xf0, 0xa0, 0x20});
    for (int frame = 0; frame < 12; ++frame) {
        movie.place(1, 1, 50 + frame * 50, 250, frame > 0);
        movie.showFrame();
    }
    return movie.movie(SwfWriter::Packing::zlib);
}

// Still, and answers every "receive" variable with an "ack" command.
const char* echoPage = R"(<!doctype html><body style="margin:0;background:#1a3f73;color:#fff;
  font:48px sans-serif;display:grid;place-items:center;height:100vh">Still<script>
  addEventListener('kiosk-variable', (e) => {
    if (e.detail.name === 'receive') kiosk.fscommand('ack', e.detail.value);
  });
  requestAnimationFrame(() => requestAnimationFrame(() => kiosk.fscommand('returnmusic')));
</script>)";

// An ActionScript 2 movie at 30 frames a second that answers each new "receive" with an "ack"
// command, from the frame script that next sees it.
std::string echoFlashMovie() {
    SwfWriter movie(800, 600, 30);
    movie.version(8).background({0x1a, 0x3f, 0x73});
    for (int frame = 0; frame < 2; ++frame)
        movie.echoWhenChanged("ack", "receive").showFrame();
    return movie.movie(SwfWriter::Packing::zlib);
}

// Still, and on each "receive" prints the next of the receipts 1 to 5 and the error receipt
// and raises another command right behind it, as a visitor's next touch would be.
const char* printingPage = R"(<!doctype html><body style="margin:0;background:#1a3f73"><script>
  const codes = ['1', '2', '3', '4', '5', '0'];
  let printed = 0;
  addEventListener('kiosk-variable', (e) => {
    if (e.detail.name !== 'receive') return;
    const code = codes[printed++ % codes.length];
    kiosk.fscommand('printcode', code);
    kiosk.fscommand('next', code);
  });
  requestAnimationFrame(() => requestAnimationFrame(() => kiosk.fscommand('returnmusic')));
</script>)";

// [performance] cpus= and cpu_dma_latency= for the kiosks started; empty: the kiosk's default.
std::string cpuUse;
std::string wakeLatency;

using engineProcesses::readAll;
using engineProcesses::statusField;

// A started orivance-kiosk process.
struct RunningKiosk {
    pid_t pid = -1;
    Clock::time_point started;
};

// more: more of the configuration; log: where the kiosk's standard error goes.
RunningKiosk start(const TempFolder& run, const fs::path& programFolder,
                   const std::string& com1 = "", const std::string& msr1 = "",
                   const std::string& printerOutput = "", const std::string& more = "",
                   const fs::path& log = "/dev/null") {
    const RunFolder files{run.path()};
    files.writePorts();
    files.writeConfig("fullscreen");
    if (!cpuUse.empty() || !wakeLatency.empty() || !printerOutput.empty() || !more.empty()) {
        std::string config = readAll(files.config());
        const std::string pdf = "output=pdf:" + files.receipts().string();
        if (!printerOutput.empty())
            config.replace(config.find(pdf), pdf.size(), "output=" + printerOutput);
        if (!cpuUse.empty() || !wakeLatency.empty())
            config += "[performance]\n";
        if (!cpuUse.empty())
            config += "cpus=" + cpuUse + "\n";
        if (!wakeLatency.empty())
            config += "cpu_dma_latency=" + wakeLatency + "\n";
        config += more;
        std::ofstream(files.config(), std::ios::trunc) << config;
    }
    fs::remove(files.trace());
    for (const auto& [line, link] : {std::pair{com1, files.com1()}, {msr1, files.msr1()}}) {
        if (line.empty())
            continue;
        fs::remove(link);
        fs::create_symlink(line, link);
    }
    // Offscreen, on a screen of a kiosk's size, unless the caller chose a platform.
    static const bool platformChosen = std::getenv("QT_QPA_PLATFORM") != nullptr;
    run.write("screen.json", R"({"screens": [{"name": "kiosk", "x": 0, "y": 0, "width": 1920,
        "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    if (!platformChosen)
        setenv("QT_QPA_PLATFORM",
               ("offscreen:configfile=" + (run.path() / "screen.json").string()).c_str(), 1);
    setenv("ORIVANCE_KIOSK_CONFIG", files.config().c_str(), 1);
    const std::string program = (programFolder / "orivance-kiosk").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    RunningKiosk kiosk;
    kiosk.started = Clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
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

// utime + stime in clock ticks, and the parent, from /proc/PID/stat.
std::pair<long, pid_t> cpuAndParent(pid_t pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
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

// Every file the process and its descendants map.
std::set<std::string> mappedFiles(pid_t kiosk) {
    std::vector<pid_t> all = helpers(kiosk);
    all.push_back(kiosk);
    std::set<std::string> files;
    for (pid_t pid : all) {
        std::istringstream maps(readAll("/proc/" + std::to_string(pid) + "/maps"));
        std::string line;
        while (std::getline(maps, line)) {
            const size_t slash = line.find(" /");
            if (slash != std::string::npos && line.find(" (deleted)") == std::string::npos)
                files.insert(line.substr(slash + 1));
        }
    }
    return files;
}

struct Sample {
    long wakeups = 0;     // main thread context switches
    long kioskTicks = 0;  // the kiosk process
    long helperTicks = 0; // its web engine helper processes
};

Sample sample(pid_t kiosk) {
    Sample s;
    const std::string status =
        readAll("/proc/" + std::to_string(kiosk) + "/task/" + std::to_string(kiosk) + "/status");
    s.wakeups = statusField(status, "voluntary_ctxt_switches") +
                statusField(status, "nonvoluntary_ctxt_switches");
    s.kioskTicks = cpuAndParent(kiosk).first;
    for (pid_t pid : helpers(kiosk))
        s.helperTicks += cpuAndParent(pid).first;
    return s;
}

// Resident memory in MB: all of it, and the part no other process shares. Proportional sizes
// are no use here: they move with every other web engine process on the machine.
std::pair<double, double> residentMb(pid_t pid) {
    const std::string rollup = readAll("/proc/" + std::to_string(pid) + "/smaps_rollup");
    return {statusField(rollup, "Rss") / 1024.0,
            (statusField(rollup, "Private_Clean") + statusField(rollup, "Private_Dirty")) / 1024.0};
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

// Drops the files' pages from the page cache; pages that another process maps stay.
void dropFromPageCache(const std::set<std::string>& files) {
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// One start to the first frame, in ms, with HOME and the XDG folders in home.
double startOnce(const fs::path& home, std::set<std::string>* mapped) {
    TempFolder run;
    for (const char* folder : {"cache", "data", "config"})
        fs::create_directories(home / folder);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    const RunningKiosk kiosk = start(run, builtProgramFolder);
    const int64_t frame = waitForTrace(run, kiosk, firstFrame);
    if (mapped)
        *mapped = mappedFiles(kiosk.pid);
    stop(kiosk);
    return (frame - std::chrono::nanoseconds(kiosk.started.time_since_epoch()).count()) / 1e6;
}

int startup(int runs) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::set<std::string> mapped;
    startOnce(TempFolder().path() / "home", &mapped); // learns what the engine maps
    std::vector<double> cold, warm;
    for (int i = 0; i < runs; ++i) {
        TempFolder fresh;
        dropFromPageCache(mapped);
        cold.push_back(startOnce(fresh.path() / "home", &mapped));
        warm.push_back(startOnce(fresh.path() / "home", nullptr));
        std::printf("run %d: start-up to first frame cold %.0f ms, warm %.0f ms\n", i + 1,
                    cold.back(), warm.back());
    }
    setenv("HOME", home.c_str(), 1);
    for (auto* times : {&cold, &warm}) {
        std::sort(times->begin(), times->end());
        std::printf("%s: median %.0f ms, worst %.0f ms   (target < 1500 ms)\n",
                    times == &cold ? "cold" : "warm", (*times)[times->size() / 2], times->back());
    }
    return 0;
}

int idle(const std::string& movie, int seconds) {
    TempFolder run;
    const fs::path program = run.path() / "program";
    fs::create_directories(program);
    fs::copy_file(kioskProgram(), program / "orivance-kiosk");
    fs::create_directory_symlink(builtProgramFolder / "ruffle", program / "ruffle");
    if (movie == "still")
        writePackage(program / "ORtown.swf", {{"index.html", stillPage}});
    else if (movie == "flash")
        std::ofstream(program / "ORtown.swf", std::ios::binary) << loopingFlashMovie();
    else
        fs::copy_file(movie, program / "ORtown.swf");
    const RunningKiosk kiosk = start(run, program);
    waitForTrace(run, kiosk, movieLoaded);
    std::this_thread::sleep_for(std::chrono::seconds(5)); // let start-up settle
    // In windows of two seconds, so that the spread shows too.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::vector<double> wakeups, cpu;
    Sample first = sample(kiosk.pid);
    Sample last = first;
    const auto from = Clock::now();
    auto windowStart = from;
    for (int window = 0; window < std::max(1, seconds / 2); ++window) {
        std::this_thread::sleep_until(windowStart + std::chrono::seconds(2));
        const Sample now = sample(kiosk.pid);
        const auto at = Clock::now();
        const double span = std::chrono::duration<double>(at - windowStart).count();
        wakeups.push_back((now.wakeups - last.wakeups) / span);
        cpu.push_back(100 *
                      (now.kioskTicks + now.helperTicks - last.kioskTicks - last.helperTicks) /
                      tick / span);
        last = now;
        windowStart = at;
    }
    const double elapsed = std::chrono::duration<double>(windowStart - from).count();
    const auto share = [&](long ticks) { return 100 * ticks / tick / elapsed; };
    std::sort(wakeups.begin(), wakeups.end());
    std::sort(cpu.begin(), cpu.end());
    const auto at = [](const std::vector<double>& v, double q) {
        return v[size_t(q * (v.size() - 1))];
    };
    std::printf(
        "%s over %.0f s: main thread wakeups/s median %.1f p99 %.1f; kiosk and engine "
        "%% of a core median %.1f p99 %.1f mean %.1f (kiosk %.1f, helpers %.1f)\n",
        movie.c_str(), elapsed, at(wakeups, 0.5), at(wakeups, 0.99), at(cpu, 0.5), at(cpu, 0.99),
        share(last.kioskTicks + last.helperTicks - first.kioskTicks - first.helperTicks),
        share(last.kioskTicks - first.kioskTicks), share(last.helperTicks - first.helperTicks));
    stop(kiosk);
    return 0;
}

// Reads a trace as it grows, record by record.
class TraceTail {
public:
    explicit TraceTail(const fs::path& file) : m_file(file) {}

    // The time of the next record that holds the marker; 0 when none comes within 5 s.
    int64_t next(const std::string& marker) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            std::string line;
            while (nextLine(line)) {
                if (line.find(marker) != std::string::npos)
                    return std::stoll(line.substr(line.find(':') + 1));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return 0;
    }

    // The times of the next record that holds each marker, in whatever order they come; 0 for
    // one that does not come within 10 s.
    std::vector<int64_t> each(const std::vector<std::string>& markers) {
        std::vector<int64_t> times(markers.size(), 0);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        size_t found = 0;
        while (found < markers.size() && Clock::now() < deadline) {
            std::string line;
            while (found < markers.size() && nextLine(line)) {
                for (size_t i = 0; i < markers.size(); ++i) {
                    if (times[i] == 0 && line.find(markers[i]) != std::string::npos) {
                        times[i] = std::stoll(line.substr(line.find(':') + 1));
                        ++found;
                        break;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return times;
    }

    // The next whole record, if one has been written since.
    bool nextLine(std::string& line) {
        if (!m_in.is_open())
            m_in.open(m_file);
        m_in.clear();
        char c;
        while (m_in.get(c)) {
            if (c == '\n') {
                line = std::exchange(m_partial, "");
                return true;
            }
            m_partial += c;
        }
        return false;
    }

private:
    fs::path m_file;
    std::ifstream m_in;
    std::string m_partial;
};

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void printLatency(const char* figure, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[size_t(q * (ms.size() - 1))]; };
    std::printf("%-34s n=%zu  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", figure, ms.size(), at(0.5),
                at(0.99), ms.back());
}

// Waits until the trace shows the device's line (and, with frame, the page's first frame), then
// lets start-up settle; false, said on stderr, when they do not come.
bool waitForPage(TraceTail& trace, const char* deviceLine, const char* what, bool frame = true) {
    if (trace.next(deviceLine) == 0 || (frame && trace.next(firstFrame) == 0)) {
        std::fprintf(stderr, "the kiosk did not show the page with %s\n", what);
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return true;
}

// Events come 110 to 130 ms apart, as sparse to the kiosk as a visitor's are: each finds the
// kiosk's threads asleep, which is what a device's event meets on a real kiosk.
// With flash, the page is the echoing Flash movie, and the codes alternate between "11" and
// "12" so that each is a change the movie answers.
int latency(int events, bool flash) {
    TempFolder run;
    const fs::path program = run.path() / "program";
    fs::create_directories(program);
    fs::copy_file(kioskProgram(), program / "orivance-kiosk");
    if (flash) {
        fs::create_directory_symlink(builtProgramFolder / "ruffle", program / "ruffle");
        std::ofstream(program / "ORtown.swf", std::ios::binary) << echoFlashMovie();
    } else {
        writePackage(program / "ORtown.swf", {{"index.html", echoPage}});
    }
    int master = -1;
    int slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    const RunningKiosk kiosk = start(run, program, name);
    ::close(slave);
    TraceTail trace(run.path() / "trace.jsonl");
    if (!waitForPage(trace, R"("src":"serial","op":"open")", "COM1 open", !flash)) {
        stop(kiosk);
        return 1;
    }
    std::vector<double> toEvent, toVariable, pageTrip, toAck;
    for (int i = 0; i < events; ++i) {
        const int64_t written = nowNs();
        (void)!::write(master, flash && i % 2 ? "2" : "11", flash && i % 2 ? 1 : 2);
        const int64_t event = trace.next(R"("src":"serial","op":"event")");
        const int64_t variable = trace.next(R"("op":"SetVariable","name":"receive")");
        const int64_t ack = trace.next(R"("command":"ack")");
        if (event == 0 || variable == 0 || ack == 0) {
            std::fprintf(stderr, "event %d: no answer within 5 s\n", i);
            stop(kiosk);
            return 1;
        }
        toEvent.push_back((event - written) / 1e6);
        toVariable.push_back((variable - written) / 1e6);
        pageTrip.push_back((ack - variable) / 1e6);
        toAck.push_back((ack - written) / 1e6);
        // Not in step with anything periodic in the kiosk, and no more answers than the 10 a
        // second a page may raise.
        std::this_thread::sleep_for(std::chrono::microseconds(110000 + (i * 7919) % 20000));
    }
    stop(kiosk);
    ::close(master);
    if (flash) {
        printLatency("Flash: SetVariable -> movie -> FSCommand", pageTrip);
        return 0;
    }
    printLatency("serial write -> serial event", toEvent);
    printLatency("serial write -> SetVariable", toVariable);
    printLatency("SetVariable -> page -> FSCommand", pageTrip);
    printLatency("serial write -> page -> ack", toAck);
    return 0;
}

// A pseudo-terminal whose slave side the kiosk opens by name.
struct Line {
    int master = -1;
    std::string name;

    Line() {
        int slave = -1;
        char path[256];
        if (::openpty(&master, &slave, path, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        ::close(slave);
        name = path;
    }
    ~Line() { ::close(master); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
};

// A card swiped at MSR1 to the variable and to the page's answer, events 110-130 ms apart.
int swipe(int events) {
    TempFolder run;
    const fs::path program = run.path() / "program";
    fs::create_directories(program);
    fs::copy_file(kioskProgram(), program / "orivance-kiosk");
    writePackage(program / "ORtown.swf", {{"index.html", echoPage}});
    const Line msr1;
    const RunningKiosk kiosk = start(run, program, "", msr1.name);
    TraceTail trace(run.path() / "trace.jsonl");
    if (!waitForPage(trace, R"("src":"msr","op":"claim")", "MSR1 claimed")) {
        stop(kiosk);
        return 1;
    }
    const std::string card = std::string(DemoCards::card1Swipe) + "\r\n";
    std::vector<double> toVariable, toAck;
    for (int i = 0; i < events; ++i) {
        const int64_t written = nowNs();
        (void)!::write(msr1.master, card.data(), card.size());
        const int64_t variable = trace.next(R"("op":"SetVariable","name":"receive")");
        const int64_t ack = trace.next(R"("command":"ack")");
        if (variable == 0 || ack == 0) {
            std::fprintf(stderr, "swipe %d: no answer within 5 s\n", i);
            stop(kiosk);
            return 1;
        }
        toVariable.push_back((variable - written) / 1e6);
        toAck.push_back((ack - written) / 1e6);
        std::this_thread::sleep_for(std::chrono::microseconds(110000 + (i * 7919) % 20000));
    }
    stop(kiosk);
    printLatency("card swipe -> SetVariable", toVariable);
    printLatency("card swipe -> page -> ack", toAck);
    return 0;
}

// Watches a folder for files that appear in it.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            throw std::runtime_error("cannot watch " + folder.string());
    }
    ~FolderWatch() { ::close(m_fd); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The time the next file appears whose name starts with prefix; 0 after 10 s without one.
    int64_t next(const std::string& prefix) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        alignas(inotify_event) char buffer[4096];
        while (Clock::now() < deadline) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const int64_t at = nowNs();
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len && std::string(event->name).starts_with(prefix))
                    return at;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return 0;
    }

private:
    int m_fd;
};

// For each receipt: how long a command raised right behind printcode waits (the gap between the
// two commands' trace stamps), and the serial write to the printer (the PDF file, or the job's
// document in the private cupsd's spool, appears; the simulated ESC/POS printer cuts it). Prints
// come 110-130 ms after the last one ended (two commands a print: the page's budget is 10 commands
// a second). The first six, one of each kind, are reported apart.
int hold(const std::string& sink, int prints) {
    std::unique_ptr<PrivateCupsd> cupsd;
    TempFolder run;
    fs::path printer = RunFolder{run.path()}.receipts();
    std::string output, prefix = "receipt-";
    if (sink == "cups") {
        if (const std::string why = PrivateCupsd::unavailable(); !why.empty()) {
            std::fprintf(stderr, "no cups: %s\n", why.c_str());
            return 1;
        }
        cupsd = std::make_unique<PrivateCupsd>();
        if (const std::string why = cupsd->start(); !why.empty()) {
            std::fprintf(stderr, "no cups: %s\n", why.c_str());
            return 1;
        }
        printer = cupsd->folder().path() / "spool";
        output = "cups:receipts";
        prefix = "d";
    }
    // The device simulator's ESC/POS printer on a loopback port: a receipt appears once it is cut.
    std::unique_ptr<EscPosPrinter> escpos;
    if (sink == "escpos") {
        printer = run.path() / "escpos";
        fs::create_directories(printer);
        escpos = std::make_unique<EscPosPrinter>(run.path() / "escpos-line", printer,
                                                 run.path() / "escpos.log");
        output = "escpos:tcp://127.0.0.1:" + std::to_string(escpos->port());
    }
    const fs::path program = run.path() / "program";
    fs::create_directories(program);
    fs::create_directories(printer);
    fs::copy_file(kioskProgram(), program / "orivance-kiosk");
    fs::copy_file(builtProgramFolder / "barcodeimage.bmp", program / "barcodeimage.bmp");
    writePackage(program / "ORtown.swf", {{"index.html", printingPage}});
    const Line com1;
    FolderWatch watch(printer);
    const RunningKiosk kiosk = start(run, program, com1.name, "", output);
    TraceTail trace(run.path() / "trace.jsonl");
    if (!waitForPage(trace, R"("src":"serial","op":"open")", "COM1 open")) {
        stop(kiosk);
        return 1;
    }
    const char* codes[] = {"1", "2", "3", "4", "5", "0"};
    std::map<std::string, std::vector<double>> waits, touches;
    std::vector<double> allWaits, allTouches, firstWaits, firstTouches;
    for (int i = 0; i < prints; ++i) {
        const int64_t written = nowNs();
        (void)!::write(com1.master, "11", 2);
        const int64_t firstByte = watch.next(prefix);
        const auto times =
            trace.each({R"("command":"printcode")", R"("command":"next")", R"("op":"job_end")"});
        const int64_t printcode = times[0], next = times[1];
        if (firstByte == 0 || std::find(times.begin(), times.end(), 0) != times.end()) {
            std::fprintf(stderr, "print %d: not printed within 10 s\n", i);
            stop(kiosk);
            return 1;
        }
        const std::string code = codes[i % 6];
        const double wait = (next - printcode) / 1e6;
        const double touch = (firstByte - written) / 1e6;
        // The first receipt of each kind is the one that would find its fonts and pictures
        // not yet loaded.
        if (i < 6) {
            firstWaits.push_back(wait);
            firstTouches.push_back(touch);
        } else {
            waits[code].push_back(wait);
            touches[code].push_back(touch);
            allWaits.push_back(wait);
            allTouches.push_back(touch);
        }
        // Two commands a print: within the page's 10 commands a second.
        std::this_thread::sleep_for(std::chrono::microseconds(210000 + (i * 7919) % 20000));
    }
    stop(kiosk);
    for (const char* code : codes) {
        const std::string name = code == std::string("0") ? "error" : code;
        printLatency(("hold behind printcode " + name + ", " + sink).c_str(), waits[code]);
        printLatency(("touch -> printer " + name + ", " + sink).c_str(), touches[code]);
    }
    printLatency(("hold behind the first of each, " + sink).c_str(), firstWaits);
    printLatency(("touch -> printer, first of each, " + sink).c_str(), firstTouches);
    printLatency(("hold behind printcode, every code, " + sink).c_str(), allWaits);
    printLatency(("touch -> printer, every code, " + sink).c_str(), allTouches);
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
    const RunningKiosk kiosk = start(run, program);
    waitForTrace(run, kiosk, movieLoaded);
    const Memory start = memory(kiosk.pid);
    std::printf("start: RSS %.1f MB (private %.1f MB) in %zu processes, %ld descriptors\n",
                start.rss, start.uss, start.processes, start.descriptors);
    std::this_thread::sleep_for(std::chrono::minutes(2));
    const Memory warm = memory(kiosk.pid);
    std::printf("after warm-up: RSS %.1f MB (private %.1f MB), %ld descriptors\n", warm.rss,
                warm.uss, warm.descriptors);
    std::fflush(stdout);
    std::vector<double> sampledAt{0};
    std::vector<double> sampledRss{warm.rss};
    const auto from = Clock::now();
    Memory last = warm;
    while (Clock::now() - from < std::chrono::minutes(minutes)) {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        last = memory(kiosk.pid);
        const double at = std::chrono::duration<double>(Clock::now() - from).count() / 60;
        sampledAt.push_back(at);
        sampledRss.push_back(last.rss);
        std::printf("%5.1f min: RSS %.1f MB (private %.1f MB) in %zu processes, %ld descriptors\n",
                    at, last.rss, last.uss, last.processes, last.descriptors);
        std::fflush(stdout);
    }
    std::printf("over %d min after warm-up: RSS %+.1f MB (private %+.1f MB), slope %+.3f MB/min "
                "(target < 0.2), descriptors %ld -> %ld\n",
                minutes, last.rss - warm.rss, last.uss - warm.uss,
                engineProcesses::slope(sampledAt, sampledRss), warm.descriptors, last.descriptors);
    stop(kiosk);
    return 0;
}

// The first hours of a kiosk, compressed: the shipped town and attract movies, with a visitor's
// hand in the town. Serial code "12" touches the next of its places (which prints), the second
// demonstration card the next of its music buttons; the town's own code does the rest.
const char* visitorHand = R"(// The benchmark's visitor.
(() => {
  const places = [...document.querySelectorAll('.place')];
  const music = [...document.querySelectorAll('#music button')];
  let place = 0;
  let tune = 0;
  addEventListener('kiosk-variable', (e) => {
    if (e.detail.name !== 'receive') return;
    if (e.detail.value === '12') places[place++ % places.length].click();
    if (e.detail.value === '02') music[tune++ % music.length].click();
  });
})();
)";

std::map<std::string, std::string> readPackage(const fs::path& file) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        throw std::runtime_error("cannot open " + file.string());
    std::map<std::string, std::string> files;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        zip_file_t* member = zip_stat_index(archive, i, 0, &stat) == 0
                                 ? zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)
                                 : nullptr;
        std::string content(member ? stat.size : 0, '\0');
        const bool whole = member && zip_fread(member, content.data(), content.size()) ==
                                         static_cast<zip_int64_t>(content.size());
        if (member)
            zip_fclose(member);
        if (!whole) {
            zip_discard(archive);
            throw std::runtime_error("cannot read " + file.string());
        }
        files[stat.name] = std::move(content);
    }
    zip_discard(archive);
    return files;
}

// What the benchmark does to the kiosk, and when (seconds from the town's first frame).
enum class Act { arrive, leave, touch, serial, swipe, music, killRenderer, cut, restore };

const char* actName(Act act) {
    switch (act) {
    case Act::arrive:
        return "visitor arrives";
    case Act::leave:
        return "visitor leaves";
    case Act::touch:
        return "touch that prints";
    case Act::serial:
        return "serial code";
    case Act::swipe:
        return "card swipe";
    case Act::music:
        return "music change";
    case Act::killRenderer:
        return "renderer killed";
    case Act::cut:
        return "broker link cut";
    case Act::restore:
        return "broker link back";
    }
    return "";
}

struct Planned {
    double at;
    Act act;
};

// A kiosk's pace, the same every run: a visit of 45-90 s every 1.3-5 minutes with 1-3 touches,
// up to 2 serial codes, 2 swipes and a music change 5 s apart or more; a renderer killed every
// 7-13 minutes and the broker's link cut for 15-90 s every 8-16 minutes (the first of each
// within the first half or third of a short run).
std::vector<Planned> kioskPace(int minutes) {
    std::mt19937 random(20270101);
    const auto uniform = [&](double low, double high) {
        return low + (high - low) * (static_cast<double>(random()) / std::mt19937::max());
    };
    const double end = minutes * 60.0;
    std::vector<Planned> plan;
    for (double at = uniform(20, 60); at < end;) {
        const double length = uniform(45, 90);
        plan.push_back({at, Act::arrive});
        std::vector<Act> during(1 + random() % 3, Act::touch);
        during.insert(during.end(), random() % 3, Act::serial);
        during.insert(during.end(), random() % 3, Act::swipe);
        during.insert(during.end(), random() % 2, Act::music);
        std::vector<double> openings;
        for (double opening = at + 8; opening < at + length - 4; opening += 5)
            openings.push_back(opening);
        for (size_t i = openings.size(); i > 1; --i)
            std::swap(openings[i - 1], openings[random() % i]);
        for (size_t i = 0; i < during.size() && i < openings.size(); ++i)
            plan.push_back({openings[i], during[i]});
        plan.push_back({at + length, Act::leave});
        at += length + uniform(30, 210);
    }
    for (double at = std::min(uniform(300, 600), end / 2); at < end; at += uniform(420, 780))
        plan.push_back({at, Act::killRenderer});
    for (double at = std::min(uniform(240, 480), end / 3); at < end; at += uniform(480, 960)) {
        plan.push_back({at, Act::cut});
        plan.push_back({at + std::min(uniform(15, 90), end / 6), Act::restore});
    }
    std::stable_sort(plan.begin(), plan.end(),
                     [](const Planned& a, const Planned& b) { return a.at < b.at; });
    return plan;
}

// Counts the kiosk's fleet events by type, as the broker hands them on.
class EventCounter {
public:
    explicit EventCounter(int port)
        : m_client({"127.0.0.1", port, false, {}, "bench-event-counter", {}, {}, std::nullopt}) {
        m_client.on_connection = [this](bool connected, const std::string&) {
            if (connected)
                m_client.subscribe(std::string(fleetTopics::prefix) + "+/" +
                                   std::string(fleetTopics::events));
        };
        m_client.on_message = [this](const std::string&, std::string_view payload, bool) {
            const std::string key = R"("type":")";
            const size_t at = payload.find(key);
            const std::string type =
                at == payload.npos
                    ? "?"
                    : std::string(payload.substr(
                          at + key.size(), payload.find('"', at + key.size()) - at - key.size()));
            const std::lock_guard lock(m_mutex);
            ++m_counts[type];
        };
        m_client.start();
    }
    bool connected() const { return m_client.connected(); }
    std::map<std::string, long> counts() const {
        const std::lock_guard lock(m_mutex);
        return m_counts;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, long> m_counts;
    MqttClient m_client; // last: its thread ends first
};

// The last lines of a file.
std::string lastLines(const fs::path& file, size_t count) {
    std::istringstream in(readAll(file));
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line + "\n");
        if (lines.size() > count)
            lines.pop_front();
    }
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

// The run: acts on the plan, reads the trace as it grows, samples memory every 30 s.
class KioskHour {
public:
    explicit KioskHour(int minutes) : m_minutes(minutes) {}
    ~KioskHour() {
        if (m_kiosk.pid > 0)
            stop(m_kiosk);
    }
    KioskHour(const KioskHour&) = delete;
    KioskHour& operator=(const KioskHour&) = delete;

    int run() {
        const fs::path program = m_run.path() / "program";
        fs::create_directories(program);
        for (const char* file : {"orivance-kiosk", "barcodeimage.bmp", "intro.swf"})
            fs::copy_file(builtProgramFolder / file, program / file);
        auto town = readPackage(builtProgramFolder / "ORtown.swf");
        std::string& index = town["index.html"];
        index.insert(index.rfind("</body>"), "<script src=\"visitor-hand.js\"></script>\n");
        town["visitor-hand.js"] = visitorHand;
        writePackage(program / "ORtown.swf", town);

        const BenchBroker broker;
        LinkCutter link(broker.port());
        const EventCounter counter(broker.port());
        const std::string fleet =
            "[fleet]\nbroker=mqtt://127.0.0.1:" + std::to_string(link.port()) +
            "\nid=hour\nmovies=" + (m_run.path() / "movies").string() + "\n";
        m_kiosk = start(m_run, program, m_com1.name, m_msr1.name, "", fleet, log());
        m_sensorFile = RunFolder{m_run.path()}.ports();
        writeSensor(PresenceSensor::kioskEmpty);
        TraceTail trace(m_run.path() / "trace.jsonl");
        m_trace = &trace;
        for (const auto deadline = Clock::now() + std::chrono::minutes(1); !m_townReady;) {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "the town did not show within a minute\n");
                return 1;
            }
            readTrace();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_start = Clock::now();
        const std::vector<Planned> plan = kioskPace(m_minutes);
        std::printf(
            "%d minutes, %zu acts planned; a sample every 30 s, the slopes after %.1f min\n",
            m_minutes, plan.size(), warmUpMinutes());
        std::fflush(stdout);
        size_t next = 0;
        auto waitingSince = Clock::now();
        double nextSample = 0;
        const auto end = m_start + std::chrono::minutes(m_minutes);
        while (Clock::now() < end) {
            readTrace();
            if (int status = 0; ::waitpid(m_kiosk.pid, &status, WNOHANG) == m_kiosk.pid) {
                m_kiosk.pid = -1;
                std::printf("the kiosk ended at %.1f min (status %#x); the last of its log:\n%s",
                            minute(), status, lastLines(log(), 20).c_str());
                return 1;
            }
            if (minute() >= nextSample) {
                sampleMemory();
                nextSample += 0.5;
            }
            const double second = minute() * 60;
            if (next < plan.size() && plan[next].at <= second) {
                if (perform(plan[next].act, link)) {
                    ++next;
                    waitingSince = Clock::now();
                } else if (Clock::now() - waitingSince > std::chrono::minutes(1)) {
                    ++m_skipped[plan[next].act];
                    ++next;
                    waitingSince = Clock::now();
                }
            } else {
                waitingSince = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (nextSample <= m_minutes + 0.01)
            sampleMemory();
        // The last receipts and events: the link restored, the queue given time to flush.
        if (m_linkCut)
            link.restore();
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        while (Clock::now() < deadline && !(allPrinted() && allPublished(counter))) {
            readTrace();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        readTrace();
        report(counter);
        stop(m_kiosk);
        m_kiosk.pid = -1;
        std::printf("the kiosk's log, last lines:\n%s", lastLines(log(), 20).c_str());
        return 0;
    }

private:
    double minute() const {
        return std::chrono::duration<double>(Clock::now() - m_start).count() / 60;
    }
    double warmUpMinutes() const { return std::min(3.0, m_minutes / 4.0); }
    fs::path log() const { return m_run.path() / "kiosk.log"; }

    // In place, as the port reader's space changes: the kiosk never reads a half-written file.
    void writeSensor(unsigned char value) {
        const int fd = ::open(m_sensorFile.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::pwrite(fd, &value, 1, PresenceSensor::portAddress) != 1)
            throw std::runtime_error("cannot write the sensor's port");
        ::close(fd);
    }

    void writeSerial(const char* code) {
        m_serialWrites.push_back(nowNs());
        (void)!::write(m_com1.master, code, std::strlen(code));
        ++m_serialCodes;
    }

    void swipe(const char* card) {
        const std::string line = std::string(card) + "\r\n";
        (void)!::write(m_msr1.master, line.data(), line.size());
        ++m_swipes;
    }

    // Does the act, or says it must wait: a touch or a music change needs the town on screen with
    // the last one answered, and a renderer is killed only between a touch and its command.
    bool perform(Act act, LinkCutter& link) {
        // At least: a page shown again after its renderer ended is handed the last code again,
        // and a touch of the town's may print once more (reported).
        const bool answered = m_printcodes >= m_touches && m_musiccodes >= m_musicChanges;
        switch (act) {
        case Act::arrive:
            writeSensor(PresenceSensor::visitorPresent);
            ++m_sensorChanges;
            break;
        case Act::leave:
            writeSensor(PresenceSensor::kioskEmpty);
            ++m_sensorChanges;
            break;
        case Act::touch:
            if (!m_townReady || !answered)
                return false;
            ++m_touches;
            writeSerial("12");
            break;
        case Act::serial:
            writeSerial("11");
            break;
        case Act::swipe:
            swipe(DemoCards::card1Swipe);
            break;
        case Act::music:
            if (!m_townReady || !answered)
                return false;
            ++m_musicChanges;
            swipe(DemoCards::card2Swipe);
            break;
        case Act::killRenderer: {
            if (!answered)
                return false;
            bool killed = false;
            for (const auto& process : engineProcesses::list(m_kiosk.pid)) {
                if (process.kind == "renderer" && ::kill(process.pid, SIGKILL) == 0)
                    killed = true;
            }
            if (!killed)
                return false; // between two renderers
            ++m_kills;
            break;
        }
        case Act::cut:
            link.cut();
            m_linkCut = true;
            break;
        case Act::restore:
            link.restore();
            m_linkCut = false;
            break;
        }
        ++m_done[act];
        m_acts.push_back({nowNs(), actName(act)});
        return true;
    }

    void readTrace() {
        std::string line;
        while (m_trace->nextLine(line)) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const int64_t at = std::atoll(line.c_str() + colon + 1);
            const auto has = [&](const char* text) { return line.find(text) != std::string::npos; };
            if (has(R"("src":"sensor","op":"read")")) {
                m_polls.push_back(at);
                continue;
            }
            if (has(R"("src":"serial","op":"event","event":2,)") && !m_serialWrites.empty()) {
                m_serialLatency.push_back({at, (at - m_serialWrites.front()) / 1e6});
                m_serialWrites.pop_front();
            } else if (has(R"("op":"Movie")")) {
                ++m_movies;
                m_townShown = has("ORtown.swf");
                m_townReady = false;
                m_notable.push_back({at, m_townShown ? "town loaded" : "attract movie loaded"});
            } else if (has(firstFrame.c_str())) {
                m_townReady = m_townShown;
            } else if (has(R"("command":"printcode")")) {
                ++m_printcodes;
                m_notable.push_back({at, "printcode"});
            } else if (has(R"("command":"musiccode")")) {
                ++m_musiccodes;
            } else if (has(R"("op":"renderer_gone")")) {
                ++m_gone;
                m_townReady = false;
                m_notable.push_back({at, "renderer gone"});
            } else if (has(R"("op":"reload")")) {
                ++m_reloads;
                m_notable.push_back({at, "reload"});
            } else if (has(R"("op":"hung")")) {
                m_hungAt.push_back(at);
                m_notable.push_back({at, "renderer hung"});
            } else if (has(R"("op":"job_end")")) {
                ++m_printed;
                m_notable.push_back({at, "receipt printed"});
            } else if (has(R"("op":"job_cancel")")) {
                ++m_cancelled;
                m_notable.push_back({at, "receipt cancelled"});
            } else if (has(R"("src":"dispatch","op":"error")")) {
                if (m_errors.size() < 10)
                    m_errors.push_back(line);
                ++m_errorCount;
            }
        }
    }

    void sampleMemory() {
        m_sampledAt.push_back(minute());
        const auto kinds = engineProcesses::residentByKind(m_kiosk.pid);
        for (const char* kind : {"kiosk", "renderer", "other"}) {
            const auto found = kinds.find(kind);
            m_resident[kind].push_back(found == kinds.end() ? 0 : found->second);
        }
        m_descriptors.push_back(static_cast<double>(
            std::distance(fs::directory_iterator("/proc/" + std::to_string(m_kiosk.pid) + "/fd"),
                          fs::directory_iterator())));
        std::printf("%5.1f min: kiosk %.1f MB, renderers %.1f MB, other %.1f MB, %0.f descriptors; "
                    "%ld receipts, %ld renderers killed\n",
                    m_sampledAt.back(), m_resident["kiosk"].back(), m_resident["renderer"].back(),
                    m_resident["other"].back(), m_descriptors.back(), m_printed, m_kills);
        std::fflush(stdout);
    }

    bool allPrinted() const {
        return m_printcodes >= m_touches && m_printed + m_cancelled >= m_printcodes;
    }
    std::map<std::string, long> raised() const {
        return {{"serial", m_serialCodes},
                {"card", m_swipes},
                {"receipt", m_printcodes},
                {"movie", m_movies},
                {"visitor", 1 + m_sensorChanges}};
    }
    bool allPublished(const EventCounter& counter) const {
        const auto published = counter.counts();
        for (const auto& [type, count] : raised()) {
            const auto found = published.find(type);
            if (found == published.end() || found->second < count)
                return false;
        }
        return true;
    }

    // What happened in the few seconds before a moment, for a stall's cause.
    std::string around(int64_t from, int64_t to) const {
        std::string what;
        for (const auto* list : {&m_acts, &m_notable}) {
            for (const auto& [at, name] : *list) {
                if (at >= from - 2'000'000'000 && at <= to)
                    what += (what.empty() ? "" : ", ") + std::string(name) + " " +
                            std::to_string((at - to) / 1'000'000) + " ms";
            }
        }
        return what.empty() ? "nothing of the benchmark's" : what;
    }

    void report(const EventCounter& counter) {
        const int64_t started = std::chrono::nanoseconds(m_start.time_since_epoch()).count();
        const auto atMinute = [&](int64_t ns) { return (ns - started) / 60e9; };
        std::printf("\n== the first hours of a kiosk, %d min compressed ==\n", m_minutes);
        std::printf("acts:");
        for (const auto& [act, count] : m_done)
            std::printf(" %s %ld,", actName(act), count);
        std::printf(" not done in a minute's wait:");
        for (const auto& [act, count] : m_skipped)
            std::printf(" %s %ld", actName(act), count);
        std::printf("%s\n", m_skipped.empty() ? " none" : "");
        std::printf("movies loaded %ld, renderers killed %ld, gone %ld, reloads %ld, hung %ld, "
                    "handler errors %ld\n",
                    m_movies, m_kills, m_gone, m_reloads, long(m_hungAt.size()), m_errorCount);
        for (const std::string& error : m_errors)
            std::printf("  %s\n", error.c_str());
        // The watchdog's ten seconds of silence before each.
        for (const int64_t at : m_hungAt)
            std::printf("  %6.2f min: the page found hung; before it: %s\n", atMinute(at),
                        around(at - 10'000'000'000, at).c_str());
        // Memory and descriptors after the warm-up.
        std::vector<double> x;
        size_t from = 0;
        while (from < m_sampledAt.size() && m_sampledAt[from] < warmUpMinutes())
            ++from;
        x.assign(m_sampledAt.begin() + long(from), m_sampledAt.end());
        std::printf("memory, %zu samples from %.1f min (target <= 0.2 MB/min each):\n", x.size(),
                    warmUpMinutes());
        for (const char* kind : {"kiosk", "renderer", "other"}) {
            const std::vector<double>& all = m_resident[kind];
            const std::vector<double> y(all.begin() + long(from), all.end());
            if (y.empty())
                continue;
            const double perMinute = engineProcesses::slope(x, y);
            std::printf("  %-9s %6.1f -> %6.1f MB (min %.1f, max %.1f), slope %+.3f MB/min%s\n",
                        kind, y.front(), y.back(), *std::min_element(y.begin(), y.end()),
                        *std::max_element(y.begin(), y.end()), perMinute,
                        perMinute <= 0.2 ? "" : "  OVER");
        }
        if (from < m_descriptors.size()) {
            const std::vector<double> y(m_descriptors.begin() + long(from), m_descriptors.end());
            std::printf("descriptors of the kiosk: %.0f -> %.0f (max %.0f), slope %+.3f /min "
                        "(target 0)\n",
                        y.front(), y.back(), *std::max_element(y.begin(), y.end()),
                        engineProcesses::slope(x, y));
        }
        long files = 0;
        for (const auto& entry : fs::directory_iterator(RunFolder{m_run.path()}.receipts())) {
            const std::string name = entry.path().filename();
            files += name.starts_with("receipt-") && name.ends_with(".pdf");
        }
        std::printf("receipts: %ld asked (touches), %ld printcode commands, %ld printed, %ld "
                    "cancelled, %ld PDF files in the folder%s\n",
                    m_touches, m_printcodes, m_printed, m_cancelled, files,
                    files == m_printcodes ? "" : "  MISSING");
        if (m_printcodes > m_touches)
            std::printf("  %ld printcode commands that no touch asked for: each reloaded page is "
                        "handed the last serial code, which touches the town again\n",
                        m_printcodes - m_touches);
        std::printf("music changes: %ld asked, %ld musiccode commands\n", m_musicChanges,
                    m_musiccodes);
        const auto published = counter.counts();
        std::printf("fleet events, published at the broker against raised:");
        for (const auto& [type, count] : raised()) {
            const long got = published.count(type) ? published.at(type) : 0;
            std::printf(" %s %ld/%ld%s,", type.c_str(), got, count, got == count ? "" : " (!)");
        }
        std::printf(" others:");
        for (const auto& [type, count] : published) {
            if (!raised().count(type))
                std::printf(" %s %ld", type.c_str(), count);
        }
        std::printf("\n");
        // The event loop from outside: the sensor's poll every 0.5 s, and serial codes.
        // The absence timeout reads the sensor too, a minute after a departure and so close to a
        // poll: a read within 400 ms of the last poll is taken for the timeout's and left out.
        std::vector<std::pair<int64_t, double>> stalls;
        size_t polls = 0;
        for (size_t i = 0, last = 0; i < m_polls.size(); ++i) {
            const double late = (m_polls[i] - m_polls[last]) / 1e6 - 500;
            if (i > 0 && late < -100)
                continue;
            if (late > 100)
                stalls.push_back({m_polls[i], late});
            last = i;
            ++polls;
        }
        std::vector<double> latency;
        for (const auto& [at, ms] : m_serialLatency)
            latency.push_back(ms);
        std::sort(latency.begin(), latency.end());
        const auto q = [&](double f) {
            return latency.empty() ? 0 : latency[size_t(f * double(latency.size() - 1))];
        };
        std::printf("sensor polls %zu; serial codes %zu: write -> event p50 %.2f ms, p99 %.2f ms, "
                    "max %.2f ms\n",
                    polls, latency.size(), q(0.5), q(0.99), q(1));
        std::printf(
            "event loop held over 100 ms: %zu poll gaps, %ld serial codes\n", stalls.size(),
            std::count_if(latency.begin(), latency.end(), [](double ms) { return ms > 100; }));
        for (const auto& [at, late] : stalls)
            std::printf("  %6.2f min: poll %.0f ms late; before it: %s\n", atMinute(at), late,
                        around(at - int64_t((late + 500) * 1e6), at).c_str());
        for (const auto& [at, ms] : m_serialLatency) {
            if (ms > 100)
                std::printf("  %6.2f min: serial code %.0f ms to its event; before it: %s\n",
                            atMinute(at), ms, around(at - int64_t(ms * 1e6), at).c_str());
        }
        std::fflush(stdout);
    }

    const int m_minutes;
    TempFolder m_run;
    const Line m_com1;
    const Line m_msr1;
    RunningKiosk m_kiosk;
    fs::path m_sensorFile;
    TraceTail* m_trace = nullptr;
    Clock::time_point m_start;
    std::map<Act, long> m_done, m_skipped;
    std::vector<std::pair<int64_t, const char*>> m_acts, m_notable;
    std::deque<int64_t> m_serialWrites;
    std::vector<std::pair<int64_t, double>> m_serialLatency;
    std::vector<int64_t> m_polls, m_hungAt;
    std::vector<double> m_sampledAt, m_descriptors;
    std::map<std::string, std::vector<double>> m_resident;
    std::vector<std::string> m_errors;
    bool m_townShown = true, m_townReady = false, m_linkCut = false;
    long m_touches = 0, m_printcodes = 0, m_musicChanges = 0, m_musiccodes = 0, m_serialCodes = 0,
         m_swipes = 0, m_sensorChanges = 0, m_kills = 0, m_movies = 0, m_gone = 0, m_reloads = 0,
         m_printed = 0, m_cancelled = 0, m_errorCount = 0;
};

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    for (; argc > 1 && std::string(argv[1]).starts_with("--"); --argc, ++argv) {
        const std::string option = argv[1];
        if (option.starts_with("--cpus="))
            cpuUse = option.substr(7);
        else if (option.starts_with("--cpu-dma-latency="))
            wakeLatency = option.substr(18);
        else
            break;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "startup")
            return startup(argc > 2 ? std::atoi(argv[2]) : 6);
        if (mode == "soak" && argc > 2)
            return soak(argv[2], argc > 3 ? std::atoi(argv[3]) : 10);
        if (mode == "latency")
            return latency(argc > 2 ? std::atoi(argv[2]) : 500, false);
        if (mode == "flash-latency")
            return latency(argc > 2 ? std::atoi(argv[2]) : 300, true);
        if (mode == "swipe")
            return swipe(argc > 2 ? std::atoi(argv[2]) : 300);
        if (mode == "hold" && argc > 2)
            return hold(argv[2], argc > 3 ? std::atoi(argv[3]) : 120);
        if (mode == "hour")
            return KioskHour(argc > 2 ? std::atoi(argv[2]) : 60).run();
        if (mode == "idle" && argc > 2)
            return idle(argv[2], argc > 3 ? std::atoi(argv[3]) : 60);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_kiosk_run: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: bench_kiosk_run [--cpus=one|all] [--cpu-dma-latency=US] "
                 "startup [RUNS] | idle MOVIE|still|flash [SECONDS] "
                 "| latency [EVENTS] | flash-latency [EVENTS] | swipe [EVENTS] "
                 "| hold pdf|cups|escpos [PRINTS] | soak MOVIE [MINUTES] | hour [MINUTES]\n");
    return 2;
}
