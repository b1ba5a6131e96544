// How long one receipt request holds the kiosk's event thread: PrintReceipt for every code,
// through the real printer into the PDF folder sink and into the memory sink. The target is under
// 16 ms per receipt, one frame at 60 Hz, so that the presentation's commands never wait
// noticeably. "max_ms" is the slowest request of a run; the first receipt of the process, which
// loads the fonts, is made before timing starts.
//
// Run: cmake --preset release && cmake --build --preset release && build/release/bin/receipt_bench

#include "platform/PrinterDevice.h"
#include "platform/linux/core/Trace.h"
#include "platform/linux/files/LocalPaths.h"
#include "platform/linux/files/ProgramFolder.h"
#include "platform/linux/printing/JobPrinter.h"
#include "platform/linux/printing/PdfFolderSink.h"
#include "platform/linux/printing/PrinterRig.h"
#include "printing/ReceiptPrinter.h"

#include <QGuiApplication>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace orivance {

namespace {

// Times the kiosk's receipt request for the code on the printer; afterEach empties its sink.
void timeReceipts(benchmark::State& state, JobPrinter& printer, const std::string& code,
                  const std::function<void()>& afterEach) {
    ProgramFolder folder;
    ReceiptPrinter receipts(printer, folder, {"www.orivance.example", "portal.html"});
    receipts.PrintReceipt(code);
    afterEach();
    double slowest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        receipts.PrintReceipt(code);
        const std::chrono::duration<double> held = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(held.count());
        slowest = std::max(slowest, held.count());
        afterEach();
    }
    state.counters["max_ms"] = slowest * 1000;
}

void memorySink(benchmark::State& state, const std::string& code) {
    PrinterRig rig;
    timeReceipts(state, rig.printer, code, [&] { rig.sink.clear(); });
}

void pdfSink(benchmark::State& state, const std::string& code) {
    const auto folder = std::filesystem::temp_directory_path() / "orivance-receipt-bench";
    std::filesystem::remove_all(folder);
    PdfFolderSink sink(folder);
    Trace trace("");
    const LocalPaths paths({});
    JobPrinter printer(sink, paths, trace);
    printer.ScaleMode(PrinterDevice::vbMillimeters); // as the kiosk's start-up leaves it
    timeReceipts(state, printer, code, [] {});
    std::filesystem::remove_all(folder);
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    for (const std::string code : {"1", "2", "3", "4", "5", "x"}) {
        benchmark::RegisterBenchmark(("PrintReceipt/memory/" + code).c_str(), memorySink, code)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PrintReceipt/pdf/" + code).c_str(), pdfSink, code)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
