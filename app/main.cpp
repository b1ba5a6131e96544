// orivance-kiosk: builds the adapters from the configuration, hands them to the kiosk
// controller, runs its start-up and then the event loop until the window is unloaded.

#include "app/MainForm.h"
#include "platform/linux/core/Config.h"
#include "platform/linux/core/DispatchLog.h"
#include "platform/linux/core/Log.h"
#include "platform/linux/core/OneCpu.h"
#include "platform/linux/core/TerminationSignals.h"
#include "platform/linux/core/Trace.h"
#include "platform/linux/core/WindowTimer.h"
#include "platform/linux/devices/CardReader.h"
#include "platform/linux/devices/PortDevice.h"
#include "platform/linux/devices/SerialPort.h"
#include "platform/linux/files/DriveFileSystem.h"
#include "platform/linux/files/LocalPaths.h"
#include "platform/linux/files/ProgramFolder.h"
#include "platform/linux/fleet/FleetLink.h"
#include "platform/linux/player/WebPlayer.h"
#include "platform/linux/printing/JobPrinter.h"
#include "platform/linux/printing/PrintSpooler.h"
#include "platform/linux/printing/PrinterOutput.h"
#include "platform/linux/window/KioskScreen.h"
#include "platform/linux/window/KioskWindow.h"
#include "printing/ReceiptPrinter.h"

#include <QApplication>

#include <exception>

namespace orivance {

namespace {

// Locals are destroyed in reverse order, so the order of declaration matters here: what a later
// object refers to must be declared before it. The form comes after the adapters and so goes
// before them.
int run(QApplication& app) {

    const Config config = Config::load();
    Trace trace(config.value("diagnostics/trace"));
    DispatchLog log(trace);
    EventDispatch dispatch;
    // Set before the first adapter is given the dispatch, so that an error in a handler has
    // somewhere to go from the start.
    dispatch.on_error = [&](const std::string& handler, const std::string& message) {
        log.report(handler, message);
    };
    const LocalPaths paths(config.drives());
    ProgramFolder programFolder;

    KioskWindow window(KioskWindow::modeNamed(config.value("window/mode")), trace);
    KioskScreen screen(window);
    WebPlayer player(window.widget(), screen, paths, dispatch, trace);
    // Optional; before start-up, so that it sees the first movie and can replace it.
    const auto fleet = FleetLink::open(config, trace, player, programFolder.Path());
    // The keys are the names the controller's side uses, port number 1 and MSR1; the values are
    // the devices configured for them.
    SerialPort serial({{1, config.value("serial/COM1")}}, dispatch, trace);
    CardReader cardReader({{"MSR1", config.value("msr/MSR1")}}, dispatch, trace);
    WindowTimer timer1(dispatch, "Timer1_Timer");
    WindowTimer timer2(dispatch, "Timer2_Timer");
    WindowTimer timer3(dispatch, "Timer3_Timer");
    WindowTimer timer4(dispatch, "Timer4_Timer");
    const auto ports = openPortInput(config.value("ports/device"), trace);
    DriveFileSystem fileSystem(paths);
    const auto printerOutput = openJobSink(config.value("printer/output"));
    // Holds on to the output opened above, which must therefore outlive it.
    PrintSpooler spooler(*printerOutput, dispatch, trace);
    JobPrinter printer(spooler, paths, trace);
    ReceiptPrinter receipts(printer, programFolder,
                            {config.value("shop/host"), config.value("shop/page")});

    // The form copies this struct, but its members are references and still mean the locals above.
    // Designated initializers have to follow the order in which the struct declares its members.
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
    // Runs before the window is shown, so the player already has its size and first movie when it
    // appears.
    form.Form_Load();
    window.show();
    const TerminationSignals termination;
    // Blocks until the event loop ends; its result becomes the exit status.
    return app.exec();
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    // This call and the next run before QApplication exists, so neither may rely on it.
    keepToOneCpu();
    WebPlayer::prepareProcess();
    QApplication app(argc, argv);
    // The application object stays outside the try, so run's locals are unwound while it still
    // exists.
    try {
        return run(app);
    } catch (const std::exception& error) {
        // A configuration the kiosk cannot work with: say what, rather than crash.
        logLine(error.what());
        return 2;
    }
}
