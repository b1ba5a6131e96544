#pragma once

#include "controller/CardReaderBridge.h"
#include "controller/ComponentInstaller.h"
#include "controller/PresenceSensor.h"
#include "controller/SerialCodeBridge.h"
#include "controller/interfaces/Application.h"
#include "controller/interfaces/CardReaderControl.h"
#include "controller/interfaces/EventDispatch.h"
#include "controller/interfaces/FileSystemObject.h"
#include "controller/interfaces/PlayerControl.h"
#include "controller/interfaces/PortIO.h"
#include "controller/interfaces/PrinterDevice.h"
#include "controller/interfaces/Screen.h"
#include "controller/interfaces/SerialControl.h"
#include "controller/interfaces/Timer.h"
#include "controller/interfaces/Window.h"

#include <string>

namespace orivance {

class ReceiptPrinter;

// What the window carries and what it calls out to, owned by the caller. The controls keep the
// names the controller's routines use (see "Reading the controller" in the README).
struct MainFormControls {
    Window& window;                 // Form1: the one window; unloading it ends the kiosk
    PlayerControl& ShockwaveFlash1; // the presentation player; raises FSCommand
    SerialControl& MSComm1;         // the serial device on COM1; raises OnComm
    CardReaderControl& OPOSMSR1;    // the card reader MSR1; raises DataEvent
    Timer& Timer1;                  // the presence poll, every 500 ms
    Timer& Timer2;                  // the exit delay: StopDemo 500 ms after "exitcode"
    Timer& Timer3;                  // the absence timeout: the attract movie a minute on
    Timer& Timer4;                  // the music resend, a second after "returnmusic"
    Screen& screen;                 // Screen: its size and twips per pixel, to fill it
    Application& app;               // App: App.Path, the program folder with the movies
    PortIO& ports;                  // the I/O ports, for the visitor sensor
    FileSystemObject& fileSystem;   // drive C:, for the control-file installer
    PrinterDevice& printer;         // Printer: start-up sets its scale to millimetres
    ReceiptPrinter& receipts;       // the receipts that "printcode" prints on that printer
    EventDispatch& dispatch;        // reports each start-up step that fails
};

// The kiosk controller: start-up, the presentation's commands, presence-driven movie switching
// and the orderly end. It owns the music code and the presence flag.
class MainForm {
public:
    explicit MainForm(const MainFormControls& controls);
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    // The start-up sequence; each step is attempted on its own, and one that fails is reported
    // through the dispatch point as "Form_Load: <step>" and skipped.
    void Form_Load();

    void ShockwaveFlash1_FSCommand(const std::string& command, const std::string& args);
    void Timer1_Timer();
    void Timer2_Timer();
    void Timer3_Timer();
    void Timer4_Timer();
    void InitMSR();
    void StopDemo();

    const std::string& musicCode() const { return m_musicCode; }
    bool presenceFlag() const { return m_presenceFlag; }

private:
    void attempt(const char* step, const std::function<void()>& body);

    // Stops the current movie, loads the one named after the program folder and sends it the
    // music code.
    void changeMovie(const char* fileName);
    std::string moviePath(const char* fileName) const;

    MainFormControls m_controls;
    SerialCodeBridge m_serialCodes;
    CardReaderBridge m_cardReader;
    PresenceSensor m_sensor;
    ComponentInstaller m_installer;

    std::string m_musicCode;
    bool m_presenceFlag = false;
};

} // namespace orivance
