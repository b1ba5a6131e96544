// A touch to print with and without the fleet link: the whole kiosk, offscreen, fed serial codes
// through a pseudo-terminal by a movie that prints receipt 1 for each.
//
//   bench_fleet_hold [PRINTS]     (default 100 per case)
//
// Three cases: no [fleet]; the fleet link with its broker up; the fleet link with the broker down
// (nothing listens on its port). For each print: the hold of the event thread by the print
// (FSCommand printcode to job_end in the trace, which includes the fleet link's own work on each
// record) and the time from the serial write to job_end.

#include "bench/BenchBroker.h"
#include "testkit/PackageWriter.h"
#include "testkit/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn below, which is how the variables set with setenv reach the kiosk.
extern char** environ;

namespace orivance {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path builtProgramFolder = KIOSK_PROGRAM_FOLDER;

// The command "shown" tells runCase() that the movie is up and receiving variables. Each "receive"
// then asks for receipt 1, and that printcode command is where the hold begins.
const char* page = R"(<!doctype html><script>
  window.addEventListener('kiosk-variable', (e) => {
    if (e.detail.name === 'musiccode') kiosk.fscommand('shown', 'bench');
    if (e.detail.name === 'receive') kiosk.fscommand('printcode', '1');
  });
</script>)";

// Subtracted from the trace's times in runCase(), so both must be steady-clock nanoseconds; on
// Linux that clock is the same for all processes.
int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Takes the number after the first colon of each line that contains the marker, so the time has to
// be the line's first field. A trace that does not exist yet gives an empty list, which lets
// callers poll from the moment the kiosk is started.
std::vector<int64_t> traceTimes(const fs::path& trace, const std::string& marker) {
    std::ifstream in(trace);
    std::vector<int64_t> times;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(marker) != std::string::npos)
            times.push_back(std::stoll(line.substr(line.find(':') + 1)));
    }
    return times;
}

struct Figures {
    double p50, p90, max;
};

// Sorts its own copy and turns nanoseconds into milliseconds. Ranks are rounded down: of 100
// values p90 is index 0.9 * 99 = 89.1, so 89, the 90th smallest. At least one value is needed.
Figures figures(std::vector<int64_t> ns) {
    std::sort(ns.begin(), ns.end());
    const auto at = [&](double q) { return ns[static_cast<size_t>(q * (ns.size() - 1))] / 1e6; };
    return {at(0.5), at(0.9), ns.back() / 1e6};
}

bool runCase(const char* name, const std::string& fleet, int prints) {
    TempFolder run;
    const fs::path program = run.path() / "program";
    fs::create_directories(program);
    // The program runs from a copy, so that the benchmark's own ORtown.swf can lie beside it
    // without touching the build folder.
    fs::copy_file(builtProgramFolder / "orivance-kiosk", program / "orivance-kiosk");
    fs::copy_file(builtProgramFolder / "barcodeimage.bmp", program / "barcodeimage.bmp");
    writePackage(program / "ORtown.swf", {{"index.html", page}});
    // The kiosk opens the slave end by the name in its configuration; this process keeps only the
    // master, into which it writes the codes.
    int master = -1, slave = -1;
    char slaveName[256];
    ::openpty(&master, &slave, slaveName, nullptr, nullptr);
    ::close(slave);
    // One byte for each of the 65,536 addresses, all zero but the one at 0x8048, which is offset
    // 32840.
    std::string ports(65536, '\0');
    ports[0x8048] = static_cast<char>(143);
    run.write("ports", ports);
    const fs::path trace = run.path() / "trace.jsonl";
    // The fleet text must open the [fleet] section and end with a newline, because the movies line
    // follows it directly and falls into that section.
    run.write("kiosk.conf", std::string("[serial]\nCOM1=") + slaveName +
                                "\n[ports]\ndevice=" + (run.path() / "ports").string() +
                                "\n[printer]\noutput=pdf:" + run.path().string() +
                                "\n[diagnostics]\ntrace=" + trace.string() + "\n" + fleet +
                                "movies=" + (run.path() / "movies").string() + "\n");
    // The 0 leaves a platform chosen by the caller in place; the configuration below is
    // overwritten, since each case has a file of its own.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ORIVANCE_KIOSK_CONFIG", (run.path() / "kiosk.conf").c_str(), 1);
    const std::string kioskPath = (program / "orivance-kiosk").string();
    char* argv[] = {const_cast<char*>(kioskPath.c_str()), nullptr};
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn(&pid, kioskPath.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);

    // The count is the total since the kiosk started, not the number of new lines, because the
    // whole trace is read again at each try. It gives up after 4000 tries with 2 ms between them,
    // so after 8 s at the earliest.
    const auto waitFor = [&](const std::string& marker, size_t count) {
        for (int i = 0; i < 4000; ++i) {
            if (traceTimes(trace, marker).size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    bool ok = waitFor(R"("command":"shown")", 1);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // past start-up
    std::vector<int64_t> writes;
    // One print at a time: the third (i = 2) is written only after two job_end records and waits
    // for a total of three. This keeps writes and records in the same order for the pairing below.
    for (int i = 0; ok && i < prints; ++i) {
        writes.push_back(now());
        ok = ::write(master, "11", 2) == 2 && waitFor(R"("op":"job_end")", size_t(i) + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    // Checked only now, so that the kiosk is stopped and reaped after a failure too.
    if (!ok) {
        std::fprintf(stderr, "%s: the prints did not come\n", name);
        return false;
    }
    const auto commands = traceTimes(trace, R"("command":"printcode")");
    const auto ends = traceTimes(trace, R"("op":"job_end")");
    std::vector<int64_t> holds, touches;
    // Pairs by position: print i owns the i-th printcode, job_end and write. A command at
    // 5,000,000 ns and an end at 12,000,000 ns make a hold of 7 ms.
    for (size_t i = 0; i < writes.size(); ++i) {
        holds.push_back(ends[i] - commands[i]);
        touches.push_back(ends[i] - writes[i]);
    }
    const Figures hold = figures(holds);
    const Figures touch = figures(touches);
    std::printf("%-22s hold p50 %6.2f  p90 %6.2f  max %6.2f ms | write->job_end p50 %6.2f  "
                "p90 %6.2f  max %6.2f ms\n",
                name, hold.p50, hold.p90, hold.max, touch.p50, touch.p90, touch.max);
    return true;
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    const int prints = argc > 1 ? std::atoi(argv[1]) : 100;
    std::printf("%d prints per case\n", prints);
    try {
        bool ok = runCase("no fleet", "[fleet]\n", prints);
        {
            // The block ends this broker before the next case starts.
            BenchBroker broker;
            ok = runCase("fleet, broker up",
                         "[fleet]\nbroker=mqtt://127.0.0.1:" + std::to_string(broker.port()) +
                             "\nid=bench\n",
                         prints) &&
                 ok;
        }
        // The call stands before "&& ok" so that this case runs even when an earlier one has
        // failed.
        ok = runCase("fleet, broker down",
                     "[fleet]\nbroker=mqtt://127.0.0.1:" + std::to_string(freeLoopbackPort()) +
                         "\nid=bench\n",
                     prints) &&
             ok;
        return ok ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_fleet_hold: %s\n", error.what());
        return 1;
    }
}
