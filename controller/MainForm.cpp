/*
 * Wires the controls' events to their handlers and runs the kiosk from four timers, the player's
 * commands and two input bridges. Form_Load prepares the player, the sensor poll, the serial port
 * and the card reader. From then on Timer1 polls the sensor and starts Timer3 when the visitor
 * leaves; Timer3 brings in the attract movie if the kiosk is still empty, and a returning visitor
 * brings back the town movie. The presence flag and the music code are the state these handlers
 * share.
 */
#include "controller/MainForm.h"

#include "controller/Conversions.h"
#include "controller/ReceiptPrinter.h"
#include "controller/interfaces/MovieNames.h"

namespace orivance {

MainForm::MainForm(const MainFormControls& controls)
    : m_controls(controls), m_serialCodes(controls.MSComm1, controls.ShockwaveFlash1),
      m_cardReader(controls.OPOSMSR1, controls.ShockwaveFlash1, controls.window),
      m_sensor(controls.ports), m_installer(controls.fileSystem, controls.app) {
    // The handlers capture this, so the form must outlive any event its controls can still raise.
    m_controls.ShockwaveFlash1.on_fs_command = [this](const std::string& command,
                                                      const std::string& args) {
        ShockwaveFlash1_FSCommand(command, args);
    };
    m_controls.Timer1.on_timer = [this] { Timer1_Timer(); };
    m_controls.Timer2.on_timer = [this] { Timer2_Timer(); };
    m_controls.Timer3.on_timer = [this] { Timer3_Timer(); };
    m_controls.Timer4.on_timer = [this] { Timer4_Timer(); };
    m_controls.MSComm1.on_comm = [this] { m_serialCodes.MSComm1_OnComm(); };
    m_controls.OPOSMSR1.on_data_event = [this](int32_t status) {
        m_cardReader.OPOSMSR1_DataEvent(status);
    };
}

void MainForm::Form_Load() {
    PlayerControl& player = m_controls.ShockwaveFlash1;
    const Screen& screen = m_controls.screen;
    attempt("ShockwaveFlash1.Left", [&] { player.Left(0); });
    attempt("ShockwaveFlash1.Top", [&] { player.Top(0); });
    attempt("ShockwaveFlash1.Width", [&] {
        // A screen 1024 pixels wide at 15 twips per pixel gives 15360.
        const float pixels = CInt(screen.GetSystemMetrics(Screen::SM_CXSCREEN));
        player.Width(CSng(pixels * screen.TwipsPerPixelX()));
    });
    attempt("ShockwaveFlash1.Height", [&] {
        const float pixels = CInt(screen.GetSystemMetrics(Screen::SM_CYSCREEN));
        player.Height(CSng(pixels * screen.TwipsPerPixelY()));
    });
    attempt("ShockwaveFlash1.Movie", [&] { player.Movie(moviePath(movieNames::town.data())); });
    m_musicCode = "2";
    attempt("ShockwaveFlash1.SetVariable", [&] { player.SetVariable("musiccode", m_musicCode); });
    // Starts as if a visitor were there, matching the town movie, so the first empty reading
    // begins the absence countdown.
    m_presenceFlag = true;
    attempt("Timer1.Interval", [&] { m_controls.Timer1.Interval(500); });
    attempt("EnsureSysInfoControl", [&] { m_installer.EnsureSysInfoControl(); });
    attempt("EnsureCommControl", [&] { m_installer.EnsureCommControl(); });
    attempt("EnsurePlayerControl", [&] { m_installer.EnsurePlayerControl(); });
    // The port number has to be set before the port is opened.
    attempt("MSComm1.CommPort", [&] { m_serialCodes.SetCommPort(); });
    attempt("MSComm1.Settings", [&] { m_serialCodes.SetSettings(); });
    attempt("MSComm1.RThreshold", [&] { m_serialCodes.SetRThreshold(); });
    attempt("MSComm1.PortOpen", [&] { m_serialCodes.OpenPort(); });
    attempt("InitMSR", [&] { InitMSR(); });
    attempt("Printer.ScaleMode",
            [&] { m_controls.printer.ScaleMode(PrinterDevice::vbMillimeters); });
}

void MainForm::ShockwaveFlash1_FSCommand(const std::string& command, const std::string& args) {
    if (command == "printcode") {
        m_controls.receipts.PrintReceipt(args);
    } else if (command == "exitcode") {
        // The delay lets this call from the player return before StopDemo stops and unloads its
        // movie.
        m_controls.Timer2.Interval(500);
    } else if (command == "musiccode") {
        // Only stored here; the player gets it at the next movie change or when Timer4 fires.
        m_musicCode = args;
    } else if (command == "returnmusic") {
        m_controls.Timer4.Enabled(true);
        m_controls.Timer4.Interval(1000);
    }
}

void MainForm::Timer1_Timer() {
    const int16_t value = m_sensor.Read();
    if (m_presenceFlag) {
        if (value == PresenceSensor::kioskEmpty) {
            // Clearing the flag means later empty polls do not come back here and restart the
            // minute.
            m_presenceFlag = false;
            m_controls.Timer3.Enabled(true);
            m_controls.Timer3.Interval(60000);
        }
    } else if (value == PresenceSensor::visitorPresent) {
        // Ends the countdown first, so a visitor who returns after 20 seconds is not interrupted
        // by the attract movie.
        m_controls.Timer3.Enabled(false);
        m_presenceFlag = true;
        changeMovie(movieNames::town.data());
    }
}

void MainForm::Timer2_Timer() { StopDemo(); }

void MainForm::Timer3_Timer() {
    const int16_t value = m_sensor.Read();
    // Reads the sensor afresh. On a reading that is neither value the timer stays enabled and
    // checks again a minute later.
    if (!m_presenceFlag && value == PresenceSensor::kioskEmpty) {
        m_controls.Timer3.Enabled(false);
        changeMovie(movieNames::attract.data());
    }
}

void MainForm::Timer4_Timer() {
    m_controls.ShockwaveFlash1.SetVariable("musiccode", m_musicCode);
    // Makes the timer fire once for each "returnmusic".
    m_controls.Timer4.Enabled(false);
}

void MainForm::InitMSR() { m_cardReader.InitMSR(); }

// Unloading the window comes last because it ends the kiosk; the port and the player are released
// before it.
void MainForm::StopDemo() {
    m_serialCodes.ClosePort();
    m_controls.ShockwaveFlash1.StopPlay();
    m_controls.ShockwaveFlash1.Movie("");
    m_controls.window.Unload();
}

void MainForm::changeMovie(const char* fileName) {
    PlayerControl& player = m_controls.ShockwaveFlash1;
    player.StopPlay();
    player.Movie(moviePath(fileName));
    // Sent after the load so that the new movie receives the code, not the one it replaces.
    player.SetVariable("musiccode", m_musicCode);
}

// Start-up goes on past a failing statement; the dispatch point reports it.
void MainForm::attempt(const char* step, const std::function<void()>& body) {
    m_controls.dispatch.Run(std::string("Form_Load: ") + step, body);
}

std::string MainForm::moviePath(const char* fileName) const {
    return m_controls.app.Path() + "\\" + fileName;
}

} // namespace orivance
