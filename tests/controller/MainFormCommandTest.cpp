/*
 * Raises player commands on a started form and compares the device calls they cause as the
 * simulated clock moves. Printing happens within the command, whereas exitcode acts after 500 ms
 * and returnmusic after 1000 ms, each through a timer that a repeated command restarts. The take()
 * helper empties the log, so each comparison covers only the calls since the last one, while
 * count() leaves the log as it is.
 */
#include "tests/controller/KioskFixture.h"

namespace orivance {

namespace {

// Start-up is done and its calls are dropped, with the clock still at its start, so the times in a
// test count from its first command.
struct Loaded : KioskTest {
    Loaded() {
        form.Form_Load();
        take();
    }
};

// Commands match exactly: whole string, letter case significant, no trimming.
TEST_F(Loaded, CommandsMatchExactly) {
    struct Case {
        std::string command;
        std::string args;
        bool prints;
        bool exits;
        // The code the form holds afterwards; "2" is the start-up value, so it also means
        // unchanged.
        std::string musicCode;
        bool resends;
    };
    const std::vector<Case> cases = {
        {"printcode", "1", true, false, "2", false},
        {"PrintCode", "1", false, false, "2", false},
        {"printcode ", "1", false, false, "2", false},
        {"exitcode", "", false, true, "2", false},
        {"exitcode", "anything", false, true, "2", false},
        {"EXITCODE", "", false, false, "2", false},
        {" exitcode", "", false, false, "2", false},
        {"musiccode", "7", false, false, "7", false},
        {"musiccode", "", false, false, "", false},
        {"Musiccode", "7", false, false, "2", false},
        {"returnmusic", "", false, false, "2", true},
        {"returnmusic ", "", false, false, "2", false},
        {"unknown", "1", false, false, "2", false},
        {"", "", false, false, "2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.command + "' '" + c.args + "'");
        // Each case needs its own kiosk, because an exitcode unloads the window and that stops the
        // clock.
        FakedKiosk kiosk;
        kiosk.form.Form_Load();
        kiosk.take();
        kiosk.command(c.command, c.args);
        // Longer than both delays, so that a delayed exit or resend has reached the log.
        kiosk.clock.advance(2000);
        const CallLog calls = kiosk.take();
        const auto has = [&](const std::string& call) {
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        };
        EXPECT_EQ(has("printer.PrintSetting(300)"), c.prints);
        EXPECT_EQ(has("window.Unload()"), c.exits);
        EXPECT_EQ(has("player.SetVariable(musiccode=2)"), c.resends);
        EXPECT_EQ(kiosk.form.musicCode(), c.musicCode);
        // The musiccode rows come through here as well: the command only stores the code and calls
        // no device.
        if (!c.prints && !c.exits && !c.resends) {
            EXPECT_EQ(calls, CallLog{}) << "an unknown command does nothing at all";
        }
    }
}

TEST_F(Loaded, ExitcodeStopsTheDemoHalfASecondLater) {
    serial.PortOpen(true);
    take();
    command("exitcode");
    clock.advance(499);
    EXPECT_EQ(take(), CallLog{});
    clock.advance(1);
    // The order matters: the port is closed and the player stopped before the window unloads.
    EXPECT_EQ(take(), (CallLog{"serial.PortOpen(false)", "player.StopPlay()", "player.Movie()",
                               "window.Unload()"}));
}

TEST_F(Loaded, SecondExitcodeRestartsTheDelayAndEndsOnce) {
    command("exitcode");
    clock.advance(300);
    // Moves the exit from 500 to 800 ms after the first command; the next step stops at 799.
    command("exitcode");
    clock.advance(499);
    EXPECT_EQ(count("window.Unload()"), 0);
    clock.advance(1);
    EXPECT_EQ(count("window.Unload()"), 1);
    clock.advance(5000);
    EXPECT_EQ(count("window.Unload()"), 1);
}

TEST_F(Loaded, StopDemoWithThePortClosedStillUnloads) {
    // Start-up leaves the port open, so it is closed here; the shutdown then skips its own closing
    // call and does the rest.
    serial.PortOpen(false);
    take();
    command("exitcode");
    clock.advance(500);
    EXPECT_EQ(take(), (CallLog{"player.StopPlay()", "player.Movie()", "window.Unload()"}));
}

TEST_F(Loaded, PrintcodeWhileShutdownIsPendingStillPrints) {
    command("exitcode");
    clock.advance(200);
    command("printcode", "2");
    EXPECT_EQ(count("printer.EndDoc()"), 1);
    // Ends at 500 ms after the exitcode: printing in between does not postpone the exit.
    clock.advance(300);
    EXPECT_EQ(count("window.Unload()"), 1);
}

TEST_F(Loaded, ReturnmusicResendsTheCodeHeldAtTheTick) {
    command("returnmusic");
    EXPECT_EQ(take(), CallLog{}) << "nothing is sent at once";
    clock.advance(500);
    // Changes the code halfway through the delay. The resend reads it at the tick, so 5 goes out
    // and not the 2 held when returnmusic came.
    command("musiccode", "5");
    clock.advance(499);
    EXPECT_EQ(take(), CallLog{});
    clock.advance(1);
    EXPECT_EQ(take(), CallLog{"player.SetVariable(musiccode=5)"});
    EXPECT_FALSE(timer4.Enabled());
    clock.advance(5000);
    EXPECT_EQ(take(), CallLog{}) << "one resend only";
    command("returnmusic");
    clock.advance(1000);
    EXPECT_EQ(take(), CallLog{"player.SetVariable(musiccode=5)"}) << "the disabled timer re-arms";
}

TEST_F(Loaded, TwoReturnmusicGiveOneResendAfterTheSecond) {
    command("returnmusic");
    clock.advance(600);
    command("returnmusic");
    // Passes 1000 ms, where the first command's resend would have come, and stops at 1599, just
    // before the one due at 1600.
    clock.advance(999);
    EXPECT_EQ(take(), CallLog{});
    clock.advance(1);
    EXPECT_EQ(take(), CallLog{"player.SetVariable(musiccode=2)"});
    clock.advance(3000);
    EXPECT_EQ(take(), CallLog{});
}

TEST_F(Loaded, EmptyMusicCodeIsSentAsEmpty) {
    command("musiccode", "");
    command("returnmusic");
    clock.advance(1000);
    EXPECT_EQ(take(), CallLog{"player.SetVariable(musiccode=)"});
}

TEST_F(Loaded, ErrorEndsItsHandlerOnlyAndIsReportedOnce) {
    // The receipt fails at its last step. The exception ends the FSCommand handler, and the
    // dispatcher turns it into the single report.
    printer.failing = {"EndDoc"};
    command("printcode", "1");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "FSCommand: error 68: printer.EndDoc failed");
    printer.failing.clear();
    command("exitcode");
    clock.advance(500);
    EXPECT_EQ(count("window.Unload()"), 1) << "the kiosk goes on after an error";
}

} // namespace

} // namespace orivance
