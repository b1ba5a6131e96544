// Load on the real adapters, with memory (this process and the web engine's, resident, summed)
// and file descriptors measured after a warm-up and at the end:
//
//   bench_load movies [CHANGES]     the town and the attract movie in turn, each load waited for
//   bench_load serial [EVENTS]      serial codes on a pseudo-terminal, in bursts of 100
//   bench_load receipts [COUNT]     PrintReceipt back to back into the PDF folder sink
//
// The targets: under 5 MB of growth after the warm-up, and not one descriptor more.

#include "adapters/devices/SerialControlLinux.h"
#include "adapters/files/ApplicationLinux.h"
#include "adapters/printing/PdfFolderSink.h"
#include "adapters/printing/PrinterDeviceLinux.h"
#include "bench/EngineProcesses.h"
#include "controller/ReceiptPrinter.h"
#include "controller/SerialCodeBridge.h"
#include "controller/interfaces/PrinterDevice.h"
#include "testkit/PlayerRig.h"
#include "testkit/Pty.h"
#include "testkit/VariablePlayer.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orivance {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Memory {
    double mb = 0; // resident, this process and its descendants
    long descriptors = 0;
    size_t processes = 0;
};

// Memory covers the whole process tree, descriptors this process alone. The open directory
// iterator counts its own descriptor, but does so in every measurement, so differences are not
// affected.
Memory measure() {
    Memory m;
    for (const engineProcesses::Process& process : engineProcesses::list(::getpid())) {
        m.mb += process.residentMb;
        ++m.processes;
    }
    m.descriptors =
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    return m;
}

// The targets are only printed: missing one does not change the exit status.
void report(const char* what, const Memory& warm, const Memory& end) {
    std::printf("%s: memory %.1f -> %.1f MB (%+.1f MB, target < 5) in %zu processes, "
                "descriptors %ld -> %ld (target: no more)\n",
                what, warm.mb, end.mb, end.mb - warm.mb, end.processes, warm.descriptors,
                end.descriptors);
}

// Sorts its own copy, so the caller's order stays. The index is rounded down, with no
// interpolation: for 1000 values and q 0.99, 0.99 * 999 is 989.01, which picks index 989. No
// values give 0.
double percentile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[size_t(q * (values.size() - 1))];
}

int movies(int changes) {
    PlayerRig rig;
    const std::string folder = KIOSK_PROGRAM_FOLDER;
    const std::string shown[] = {folder + "/ORtown.swf", folder + "/intro.swf"};
    int loaded = 0;
    QObject::connect(&rig.player.page(), &QWebEnginePage::loadFinished, [&] { ++loaded; });
    // A tenth of the run, at most 100 changes: 1000 gives 100, 50 gives 5, and fewer than 10 gives
    // 0, which measures before the first load.
    const int warmup = std::min(100, changes / 10);
    Memory warm;
    std::vector<double> times;
    for (int i = 0; i < changes; ++i) {
        if (i == warmup)
            warm = measure();
        // Taken before Movie(), so that a load finishing at any point after the call counts as
        // this change's.
        const int before = loaded;
        const auto start = Clock::now();
        rig.player.Movie(shown[i % 2]);
        rig.player.SetVariable("musiccode", "2");
        if (!PlayerRig::waitFor([&] { return loaded > before; })) {
            std::fprintf(stderr, "change %d: the movie did not load within 10 s\n", i + 1);
            return 1;
        }
        // The time runs from before Movie() until the wait sees the finished load, so it includes
        // setting the music variable.
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if ((i + 1) % 100 == 0) {
            const Memory now = measure();
            std::printf("%5d changes: %.1f MB, %ld descriptors\n", i + 1, now.mb, now.descriptors);
            std::fflush(stdout);
        }
    }
    processFor(2000);
    std::printf("movie change to loaded: p50 %.0f ms, p99 %.0f ms\n", percentile(times, 0.5),
                percentile(times, 0.99));
    report("movies", warm, measure());
    return 0;
}

// Counts the codes the serial bridge hands the presentation.
class CountingPlayer : public VariablePlayer {
public:
    // Counts by value alone, whatever variable is set.
    void SetVariable(const std::string&, const std::string& value) override { ++codes[value]; }

    std::map<std::string, long> codes;
};

int serial(int events) {
    Pty line;
    Trace trace("");
    EventDispatch dispatch;
    CountingPlayer player;
    SerialControlLinux port({{1, line.path()}}, dispatch, "MSComm1_OnComm", trace);
    SerialCodeBridge bridge(port, player);
    long raised = 0;
    // Set before the port opens, so the first event already finds its handler. Events are counted
    // here and codes in the player, because one event may carry several codes.
    port.on_comm = [&] {
        ++raised;
        bridge.MSComm1_OnComm();
    };
    bridge.SetCommPort();
    bridge.SetSettings();
    bridge.SetRThreshold();
    bridge.OpenPort();
    Memory warm;
    const auto start = Clock::now();
    // Rounded down to whole bursts, but at least one: 250 events make 2 bursts, 50 still make one
    // of 100 writes.
    const int bursts = std::max(1, events / 100);
    // The device writes from a thread of its own: a burst of 100 codes, a quarter of a
    // millisecond apart (about what 9600 baud allows), then a pause of 20 ms.
    std::thread device([&] {
        for (int burst = 0; burst < bursts; ++burst) {
            // Posted to the main thread, which alone writes and reads warm, so it needs no lock.
            // It is posted before quit and therefore runs first. With 100 bursts this falls before
            // the eleventh; with fewer than 10, before the first.
            if (burst == bursts / 10)
                QMetaObject::invokeMethod(qApp, [&] { warm = measure(); });
            for (int i = 0; i < 100; ++i) {
                // Alternates the two codes, 50 of each per burst: the default 10000 events send
                // 5000 of each, to compare with the printed counts.
                line.write(i % 2 ? "12" : "11");
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Leaves the main thread half a second to read the last codes before its event loop ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit);
    });
    QCoreApplication::exec();
    // The thread holds references to locals of this function, so it must end before they do.
    device.join();
    // Includes the device's own pauses: 100 bursts of at least 25 + 20 ms and the final 500 ms
    // make 5 s at the least.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%d bursts of 100 writes in %.1f s: %ld events raised, codes 11: %ld, 12: %ld "
                "(a read that takes more than one write gives one event)\n",
                bursts, seconds, raised, player.codes["11"], player.codes["12"]);
    report("serial", warm, measure());
    return 0;
}

int receipts(int count) {
    const fs::path folder = fs::temp_directory_path() / "orivance-load-receipts";
    // Files left by an interrupted run would otherwise be counted with this run's.
    fs::remove_all(folder);
    fs::create_directories(folder);
    PdfFolderSink sink(folder);
    Trace trace("");
    LocalPaths paths{{}};
    ApplicationLinux program;
    // The printer gets the sink itself, with no spooler between them.
    PrinterDeviceLinux printer(sink, paths, trace);
    printer.ScaleMode(PrinterDevice::vbMillimeters);
    ReceiptPrinter receipts(printer, program, {"www.orivance.example", "portal.html"});
    Memory warm;
    std::vector<double> times;
    const int warmup = std::min(100, count / 10);
    for (int i = 0; i < count; ++i) {
        if (i == warmup)
            warm = measure();
        const auto start = Clock::now();
        // Cycles through the codes 1 to 5: i = 4 prints "5" and i = 5 prints "1" again.
        receipts.PrintReceipt(std::to_string(i % 5 + 1));
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Counted before the folder is removed, to be compared with the number of receipts asked for.
    const auto files = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    std::printf("%d receipts: %ld PDF files, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", count,
                static_cast<long>(files), percentile(times, 0.5), percentile(times, 0.99),
                percentile(times, 1));
    report("receipts", warm, measure());
    fs::remove_all(folder);
    return 0;
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // A missing or non-numeric count becomes 0, and each mode then takes its own default, as it
    // does for a negative one.
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    // QApplication reads this when constructed, so it has to be set before; a platform chosen by
    // the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PlayerControlLinux::prepareProcess();
    QApplication app(argc, argv);
    try {
        if (mode == "movies")
            return movies(count > 0 ? count : 1000);
        if (mode == "serial")
            return serial(count > 0 ? count : 10000);
        if (mode == "receipts")
            return receipts(count > 0 ? count : 1000);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_load: %s\n", error.what());
        return 1;
    }
    // Reached only when no mode matched: status 2 means wrong usage, 1 a run that failed.
    std::fprintf(stderr, "usage: bench_load movies|serial|receipts [COUNT]\n");
    return 2;
}
