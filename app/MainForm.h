#pragma once

#include "devices/CardReaderBridge.h"
#include "devices/PresenceSensor.h"
#include "devices/SerialCodeBridge.h"
#include "install/ComponentInstaller.h"
#include "platform/Application.h"
#include "platform/CardReaderControl.h"
#include "platform/EventDispatch.h"
#include "platform/FileSystemObject.h"
#include "platform/PlayerControl.h"
#include "platform/PortIO.h"
#include "platform/PrinterDevice.h"
#include "platform/Screen.h"
#include "platform/SerialControl.h"
#include "platform/Timer.h"
#include "platform/Window.h"

#include <string>

namespace orivance {

class ReceiptPrinter;

// What the window carries and what it calls out to, owned by the caller.
struct MainFormControls {
    Window& window;
    PlayerControl& ShockwaveFlash1;
    SerialControl& MSComm1;
    CardReaderControl& OPOSMSR1;
    Timer& Timer1; // presence poll
    Timer& Timer2; // shutdown delay
    Timer& Timer3; // absence timeout
    Timer& Timer4; // music code resend
    Screen& screen;
    Application& app;
    PortIO& ports;
    FileSystemObject& fileSystem;
    PrinterDevice& printer;
    ReceiptPrinter& receipts;
    EventDispatch& dispatch; // reports each start-up step that fails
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
