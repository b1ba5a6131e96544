// orivance-kiosk: builds the adapters from the configuration, hands them to the kiosk
// controller, runs its start-up and then the event loop until the window is unloaded.

#include "adapters/core/CommandLine.h"
#include "adapters/core/Config.h"
#include "adapters/core/CpuWakeLatency.h"
#include "adapters/core/DispatchLog.h"
#include "adapters/core/Log.h"
#include "adapters/core/OneCpu.h"
#include "adapters/core/ScreenOffTimer.h"
#include "adapters/core/ServiceNotifier.h"
#include "adapters/core/TerminationSignals.h"
#include "adapters/core/TimerLinux.h"
#include "adapters/core/Trace.h"
#include "adapters/devices/CardReaderControlLinux.h"
#include "adapters/devices/PortIOLinux.h"
#include "adapters/devices/SerialControlLinux.h"
#include "adapters/files/ApplicationLinux.h"
#include "adapters/files/FileSystemObjectLinux.h"
#include "adapters/files/LocalPaths.h"
#include "adapters/fleet/FleetLink.h"
#include "adapters/player/PlayerControlLinux.h"
#include "adapters/printing/PrintSpooler.h"
#include "adapters/printing/PrinterDeviceLinux.h"
#include "adapters/printing/PrinterOutput.h"
#include "adapters/window/ScreenLinux.h"
#include "adapters/window/WindowLinux.h"
#include "controller/MainForm.h"
#include "controller/PresenceSensor.h"
#include "controller/ReceiptPrinter.h"
#include "controller/SerialCodeBridge.h"

#include <QApplication>

#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

namespace orivance {

namespace {

int run(QApplication& app, const Config& config, const CpuPlacement& cpus) {
    const CpuWakeLatency wakeLatency(config.value("performance/cpu_dma_latency"));
    Trace trace(config.value("diagnostics/trace"));
    DispatchLog log(trace);
    EventDispatch dispatch;
    dispatch.on_error = [&](const std::string& handler, const std::string& message) {
        log.report(handler, message);
    };
    const LocalPaths paths(config.drives());
    ApplicationLinux programFolder;

    WindowLinux window(WindowLinux::modeNamed(config.value("window/mode")), trace);
    ScreenLinux screen(window);
    PlayerControlLinux player(window.widget(), screen, paths, dispatch, "ShockwaveFlash1_FSCommand",
                              trace);
    player.staffCode(config.staffCode());
    // Optional; before start-up, so that it sees the first movie and can replace it.
    const auto fleet = FleetLink::open(config, trace.events, player, programFolder.Path(),
                                       [&window] { return window.snapshot(); });
    SerialControlLinux serial({{1, config.value("serial/COM1")}}, dispatch, "MSComm1_OnComm",
                              trace);
    CardReaderControlLinux cardReader({{"MSR1", config.value("msr/MSR1")}}, dispatch,
                                      "OPOSMSR1_DataEvent", trace);
    TimerLinux timer1(dispatch, "Timer1_Timer");
    TimerLinux timer2(dispatch, "Timer2_Timer");
    TimerLinux timer3(dispatch, "Timer3_Timer");
    TimerLinux timer4(dispatch, "Timer4_Timer");
    const auto ports = openPortInput(config.value("ports/device"), trace);
    FileSystemObjectLinux fileSystem(paths);
    const auto printerOutput =
        openJobSink(config.value("printer/output"), config.value("printer/width"));
    // Rasterising beside the event thread would hold it: they share the font machinery's locks.
    PrintSpooler spooler(*printerOutput, dispatch, trace, [&cpus] { cpus.leaveEventCpu(); });
    PrinterDeviceLinux printer(spooler, paths, trace);
    ReceiptPrinter receipts(printer, programFolder,
                            {config.value("shop/host"), config.value("shop/page")});

    MainForm form({
        .window = window,
        .ShockwaveFlash1 = player,
        .MSComm1 = serial,
        .OPOSMSR1 = cardReader,
        .Timer1 = timer1,
        .Timer2 = timer2,
        .Timer3 = timer3,
        .Timer4 = timer4,
        .screen = screen,
        .app = programFolder,
        .ports = *ports,
        .fileSystem = fileSystem,
        .printer = printer,
        .receipts = receipts,
        .dispatch = dispatch,
    });
    ServiceNotifier service;
    form.Form_Load();
    // The first receipt of each kind would load its faces and picture while a visitor's next
    // touch waits behind it; laid out once now, while the engine starts, they come from caches.
    for (const char* code : {"1", "2", "3", "4", "5", "0"})
        printer.rehearse([&receipts, code] { receipts.PrintReceipt(code); });
    window.show();
    const TerminationSignals termination;
    // The session keeps the screen off until the window's end.
    ScreenOffTimer screenOff(CommandLine::screenOffWindow(config));
    screenOff.on_begin = [] {
        logLine(LogPriority::notice, "display", "the screen-off window begins: the kiosk ends");
        QCoreApplication::exit(screenOffExitStatus);
    };
    service.ready();
    const int status = app.exec();
    service.stopping();
    return status;
}

// One row per device the kiosk would open, each through the adapter that opens it.
void selfTestRows(const Config& config, SelfTest& table) {
    using Outcome = SelfTest::Outcome;
    const auto ok = [](std::string detail) { return SelfTest::Result{Outcome::ok, detail}; };
    const auto absent = [](std::string detail) {
        return SelfTest::Result{Outcome::notConfigured, detail};
    };
    const std::string ports = config.value("ports/device");
    table.add("sensor", [=] {
        return ok(checkSensor(ports, PresenceSensor::portAddress, std::chrono::seconds(3)));
    });
    const std::string com1 = config.value("serial/COM1");
    table.add("serial port", [=] {
        return com1.empty() ? absent("COM1 names no device")
                            : ok(SerialControlLinux::check(com1, SerialCodeBridge::lineSettings));
    });
    const std::string msr1 = config.value("msr/MSR1");
    table.add("card reader", [=] {
        return msr1.empty() ? absent("MSR1 names no reader")
                            : ok(CardReaderControlLinux::check(msr1));
    });
    const std::string output = config.value("printer/output");
    const std::string width = config.value("printer/width");
    table.add("printer", [=] { return ok(checkPrinter(output, width)); });
    const auto fleet =
        std::make_shared<const std::optional<FleetSettings>>(FleetSettings::fromConfig(config));
    table.add("broker", [=] {
        return *fleet ? ok(FleetLink::checkBroker(**fleet, std::chrono::seconds(4)))
                      : absent("no [fleet] broker");
    });
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    CommandLine commandLine;
    commandLine.check_more = [](const Config& config) { FleetSettings::fromConfig(config); };
    commandLine.self_test_rows = selfTestRows;
    if (const auto status = commandLine.run(argc, argv, std::cout, std::cerr))
        return *status;
    try {
        // Read before Qt and the web engine start a thread: where they run is settled first.
        const Config config = Config::load();
        const CpuPlacement cpus(cpuUseNamed(config.value("performance/cpus")));
        PlayerControlLinux::prepareProcess();
        QApplication app(argc, argv);
        return run(app, config, cpus);
    } catch (const std::exception& error) {
        // A configuration the kiosk cannot work with: say what, rather than crash.
        logLine(LogPriority::error, "configuration", error.what());
        return 2;
    }
}
