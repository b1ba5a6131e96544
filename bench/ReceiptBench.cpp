// How long one receipt request holds the kiosk's event thread: PrintReceipt for every code,
// through the real printer and the spooling thread, as the kiosk prints, into the memory sink,
// the PDF folder sink, a private CUPS spooler (when this runs as root with cupsd installed) and
// the device simulator's ESC/POS printer on a pseudo-terminal. "EscPos/encode" is the spooling
// thread's own work for an ESC/POS printer: the page rasterised at 203 dpi and encoded.
// The target is under 2 ms for every receipt and every sink. "p50_ms", "p99_ms" and "max_ms" are
// the hold of the event thread; "spooled_ms" the median time until the job was printed on the
// spooling thread, which nobody waits for. The first receipt of the process, which loads the
// fonts, is made before timing starts.
//
// Run: cmake --preset release && cmake --build --preset release && build/release/bin/receipt_bench

#include "adapters/core/Trace.h"
#include "adapters/files/ApplicationLinux.h"
#include "adapters/files/LocalPaths.h"
#include "adapters/printing/CupsSink.h"
#include "adapters/printing/EscPos.h"
#include "adapters/printing/EscPosSink.h"
#include "adapters/printing/MemorySink.h"
#include "adapters/printing/PdfFolderSink.h"
#include "adapters/printing/PrintSpooler.h"
#include "adapters/printing/PrinterDeviceLinux.h"
#include "adapters/printing/PrinterOutput.h"
#include "controller/ReceiptPrinter.h"
#include "controller/interfaces/PrinterDevice.h"
#include "testkit/PrivateCupsd.h"
#include "testkit/TempFolder.h"
#include "tools/devsim/EscPosPrinter.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orivance {

namespace {

using Clock = std::chrono::steady_clock;

// The sink the kiosk has, noting when each job is done.
class TimedSink : public JobSink {
public:
    explicit TimedSink(JobSink& sink) : m_sink(sink) {}
    std::string submit(const PrintJob& job) override {
        std::string name;
        try {
            name = m_sink.submit(job);
        } catch (...) {
            ++m_failed;
            ++m_done;
            throw;
        }
        ++m_done;
        return name;
    }
    std::string name() const override { return m_sink.name(); }
    std::optional<PrinterStatus> readState() override { return m_sink.readState(); }

    std::atomic<int> m_done{0};
    std::atomic<int> m_failed{0};

private:
    JobSink& m_sink;
};

// A printer as the kiosk has it after start-up, on the given sink through the spooling thread.
struct Kiosk {
    explicit Kiosk(JobSink& sink) : timed(sink), printer(spooler, paths, trace) {
        printer.ScaleMode(PrinterDevice::vbMillimeters);
    }

    // Waits for the spooling thread to finish the jobs so far, and takes its reports.
    void settle(int jobs) {
        while (timed.m_done.load() < jobs)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        QCoreApplication::processEvents();
    }

    Trace trace{""};
    EventDispatch dispatch;
    LocalPaths paths{{}};
    ApplicationLinux folder;
    TimedSink timed;
    PrintSpooler spooler{timed, dispatch, trace};
    PrinterDeviceLinux printer;
    ReceiptPrinter receipts{printer, folder, {"www.orivance.example", "portal.html"}};
};

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[size_t(q * (values.size() - 1))];
}

void timeReceipts(benchmark::State& state, JobSink& sink, const std::string& code) {
    Kiosk kiosk(sink);
    int jobs = 0;
    kiosk.receipts.PrintReceipt(code);
    kiosk.settle(++jobs);
    std::vector<double> held;
    std::vector<double> spooled;
    for (auto _ : state) {
        const auto start = Clock::now();
        kiosk.receipts.PrintReceipt(code);
        const auto returned = Clock::now();
        // Apart, as a visitor's receipts are: the next one does not wait behind this one.
        kiosk.settle(++jobs);
        const std::chrono::duration<double> hold = returned - start;
        state.SetIterationTime(hold.count());
        held.push_back(hold.count() * 1000);
        spooled.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1000);
    }
    state.counters["p50_ms"] = quantile(held, 0.5);
    state.counters["p99_ms"] = quantile(held, 0.99);
    state.counters["max_ms"] = quantile(held, 1);
    state.counters["spooled_ms"] = quantile(spooled, 0.5);
    if (kiosk.timed.m_failed.load() > 0)
        state.SkipWithError("the sink refused receipts");
}

void memorySink(benchmark::State& state, const std::string& code) {
    MemorySink sink;
    timeReceipts(state, sink, code);
}

void pdfSink(benchmark::State& state, const std::string& code) {
    const auto folder = std::filesystem::temp_directory_path() / "orivance-receipt-bench";
    std::filesystem::remove_all(folder);
    PdfFolderSink sink(folder);
    timeReceipts(state, sink, code);
    std::filesystem::remove_all(folder);
}

void cupsSink(benchmark::State& state, const std::string& code) {
    CupsSink sink("");
    timeReceipts(state, sink, code);
}

void escposSink(benchmark::State& state, const std::string& code) {
    const TempFolder folder;
    const EscPosPrinter printer(folder.path() / "printer", folder.path() / "receipts",
                                folder.path() / "printer.log");
    EscPosSink sink(
        std::make_unique<DeviceLink>((folder.path() / "printer").string(), 0, escposStallTimeout),
        EscPos::wideRoll);
    timeReceipts(state, sink, code);
}

void escposEncode(benchmark::State& state, const std::string& code) {
    MemorySink jobs;
    Trace trace("");
    const LocalPaths paths({});
    PrinterDeviceLinux printer(jobs, paths, trace);
    printer.ScaleMode(PrinterDevice::vbMillimeters);
    ApplicationLinux folder;
    ReceiptPrinter receipts(printer, folder, {"www.orivance.example", "portal.html"});
    receipts.PrintReceipt(code);
    EscPosSink sink(std::make_unique<DeviceLink>("/dev/null", 0, escposStallTimeout),
                    EscPos::wideRoll);
    for (auto _ : state)
        benchmark::DoNotOptimize(sink.encode(jobs.jobs().back()));
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    std::unique_ptr<PrivateCupsd> cupsd;
    if (const std::string why = PrivateCupsd::unavailable(); !why.empty()) {
        std::fprintf(stderr, "no CUPS figures: %s\n", why.c_str());
    } else {
        cupsd = std::make_unique<PrivateCupsd>();
        if (const std::string why = cupsd->start(); !why.empty()) {
            std::fprintf(stderr, "no CUPS figures: %s\n", why.c_str());
            cupsd.reset();
        }
    }
    for (const std::string code : {"1", "2", "3", "4", "5", "x"}) {
        benchmark::RegisterBenchmark(("PrintReceipt/memory/" + code).c_str(), memorySink, code)
            ->UseManualTime()
            ->Iterations(200)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PrintReceipt/pdf/" + code).c_str(), pdfSink, code)
            ->UseManualTime()
            ->Iterations(100)
            ->Unit(benchmark::kMillisecond);
        if (cupsd)
            benchmark::RegisterBenchmark(("PrintReceipt/cups/" + code).c_str(), cupsSink, code)
                ->UseManualTime()
                ->Iterations(30)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PrintReceipt/escpos/" + code).c_str(), escposSink, code)
            ->UseManualTime()
            ->Iterations(50)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("EscPos/encode/" + code).c_str(), escposEncode, code)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
