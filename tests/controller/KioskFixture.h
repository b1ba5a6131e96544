#pragma once

#include "app/MainForm.h"
#include "printing/ReceiptPrinter.h"
#include "tests/support/Fakes.h"
#include "tests/support/SimClock.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace orivance {

// The controller wired to fakes on a simulated clock, as main.cpp wires it to the real adapters.
struct Kiosk {
    Kiosk() {
        dispatch.on_error = [this](const std::string& handler, const std::string& message) {
            errors.push_back(handler + ": " + message);
        };
        window.on_unload = [this] { clock.stop(); };
    }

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
        if (name == "player")
            return player;
        if (name == "serial")
            return serial;
        if (name == "msr")
            return reader;
        if (name == "fs")
            return fileSystem;
        if (name == "ports")
            return ports;
        return printer;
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
    FakeScreen screen;
    FakeApp app;
    FakePorts ports{log};
    FakeFileSystem fileSystem{log};
    FakePrinter printer{log};
    ReceiptPrinter receipts{printer, app, {"www.orivance.example", "portal.html"}};
    MainForm form{{window, player, serial, reader, timer1, timer2, timer3, timer4, screen, app,
                   ports, fileSystem, printer, receipts, dispatch}};
};

struct KioskTest : ::testing::Test, Kiosk {};

} // namespace orivance
