#pragma once

#include "controller/MainForm.h"
#include "controller/ReceiptPrinter.h"
#include "tests/support/Fakes.h"
#include "tests/support/SimClock.h"
#include "tools/FixedScreen.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>

namespace orivance {

// The controller wired to fakes on a simulated clock, as main.cpp wires it to the real adapters.
// A test of a real printer hands in that printer and the program folder its receipts read from;
// the fake printer and program folder then stay unwired.
struct FakedKiosk {
    FakedKiosk() : FakedKiosk(nullptr, nullptr) {}
    FakedKiosk(PrinterDevice& receiptPrinter, Application& programFolder)
        : FakedKiosk(&receiptPrinter, &programFolder) {}

private:
    // printerInUse and folderInUse come after the fakes, so that a fake is bound once it is built.
    FakedKiosk(PrinterDevice* receiptPrinter, Application* programFolder)
        : printerInUse(receiptPrinter ? *receiptPrinter : printer),
          folderInUse(programFolder ? *programFolder : app) {
        dispatch.on_error = [this](const std::string& handler, const std::string& message) {
            errors.push_back(handler + ": " + message);
        };
        window.on_unload = [this] { clock.stop(); };
    }

public:
    // Raises a presentation command the way the player does.
    void command(const std::string& name, const std::string& args = "") {
        dispatch.Run("FSCommand", [&] { player.on_fs_command(name, args); });
    }

    // The calls since the last take(), without the sensor reads.
    CallLog take() {
        CallLog calls;
        std::copy_if(log.begin(), log.end(), std::back_inserter(calls),
                     [](const std::string& call) { return !call.starts_with("ports.Inport"); });
        log.clear();
        return calls;
    }

    long count(const std::string& call) const { return std::count(log.begin(), log.end(), call); }

    // The fake by the name its calls are logged under.
    FakeDevice& device(const std::string& name) {
        const std::map<std::string, FakeDevice*> fakes = {
            {"player", &player}, {"serial", &serial}, {"msr", &reader},
            {"fs", &fileSystem}, {"ports", &ports},   {"printer", &printer}};
        const auto found = fakes.find(name);
        if (found == fakes.end())
            throw std::invalid_argument("no fake is named " + name);
        return *found->second;
    }

    CallLog log;
    std::vector<std::string> errors;
    EventDispatch dispatch;
    SimClock clock{dispatch};
    FakeWindow window{log};
    FakePlayer player{log};
    FakeSerial serial{log};
    FakeCardReader reader{log};
    SimTimer timer1{clock, "Timer1_Timer"};
    SimTimer timer2{clock, "Timer2_Timer"};
    SimTimer timer3{clock, "Timer3_Timer"};
    SimTimer timer4{clock, "Timer4_Timer"};
    FixedScreen screen{1024, 768};
    FakeApp app;
    FakePorts ports{log};
    FakeFileSystem fileSystem{log};
    FakePrinter printer{log};
    PrinterDevice& printerInUse;
    Application& folderInUse;
    ReceiptPrinter receipts{printerInUse, folderInUse, {"www.orivance.example", "portal.html"}};
    MainForm form{{
        .window = window,
        .ShockwaveFlash1 = player,
        .MSComm1 = serial,
        .OPOSMSR1 = reader,
        .Timer1 = timer1,
        .Timer2 = timer2,
        .Timer3 = timer3,
        .Timer4 = timer4,
        .screen = screen,
        .app = folderInUse,
        .ports = ports,
        .fileSystem = fileSystem,
        .printer = printerInUse,
        .receipts = receipts,
        .dispatch = dispatch,
    }};
};

struct KioskTest : ::testing::Test, FakedKiosk {};

} // namespace orivance
