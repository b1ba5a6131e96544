/*
 * Compares the device calls of start-up, in order, with one full expected list. The failure cases
 * make one device member fail at a time and expect the same list less the calls that the failure
 * cuts off, with the sensor polling running regardless. The last two tests cover a screen size
 * that does not fit and the joining of the movie path.
 */
#include "tests/controller/KioskFixture.h"

namespace orivance {

namespace {

// The player's size is the fixture's 1024 by 768 screen times 15. The folder checks are three
// rounds of four; the first spells WINDOWS in capitals, and the failure cases rely on that because
// they match calls by their exact text.
const CallLog fullStartup = {
    "player.Left(0)",
    "player.Top(0)",
    "player.Width(15360)",
    "player.Height(11520)",
    R"(player.Movie(/opt/kiosk\ORtown.swf))",
    "player.SetVariable(musiccode=2)",
    R"(fs.FolderExists(C:\WINNT\System32))",
    R"(fs.FolderExists(C:\WINDOWS\System32))",
    R"(fs.FolderExists(C:\WINNT\System))",
    R"(fs.FolderExists(C:\WINDOWS\System))",
    R"(fs.FolderExists(C:\WINNT\System32))",
    R"(fs.FolderExists(C:\Windows\System32))",
    R"(fs.FolderExists(C:\WINNT\System))",
    R"(fs.FolderExists(C:\Windows\System))",
    R"(fs.FolderExists(C:\WINNT\System32))",
    R"(fs.FolderExists(C:\Windows\System32))",
    R"(fs.FolderExists(C:\WINNT\System))",
    R"(fs.FolderExists(C:\Windows\System))",
    "serial.CommPort(1)",
    "serial.Settings(9600,N,8,1)",
    "serial.RThreshold(1)",
    "serial.PortOpen(true)",
    "msr.Open(MSR1)",
    "msr.ClaimDevice(2000)",
    "msr.DeviceEnabled(true)",
    "msr.DecodeData(true)",
    "msr.DataEventEnabled(true)",
    "printer.ScaleMode(6)",
};

TEST_F(KioskTest, StartupRunsEveryStepInOrder) {
    form.Form_Load();
    EXPECT_EQ(take(), fullStartup);
    EXPECT_EQ(form.musicCode(), "2");
    EXPECT_TRUE(form.presenceFlag());
    // Polling must already run when start-up ends, since the form learns of visitors only through
    // this timer.
    EXPECT_TRUE(timer1.counting());
    EXPECT_EQ(timer1.Interval(), 500);
    EXPECT_EQ(count("ports.Inport(32840)"), 0) << "start-up never touches the sensor port";
}

// A failing statement is dropped and start-up goes on; a failing call inside a routine ends only
// that routine.
TEST(StartupFailures, EachFailingStepIsSkipped) {
    struct Case {
        std::string failing;           // "device.Member"
        std::vector<std::string> lost; // calls that no longer happen
    };
    // An empty list means that nothing else is lost: the failing call itself is still logged, and
    // the steps after it still run. A failing msr.Open ends the reader's set-up, so its four later
    // calls go.
    const std::vector<Case> cases = {
        {"player.Movie", {}},
        {"player.Width", {}},
        {"player.SetVariable", {}},
        {"serial.Settings", {}},
        {"serial.PortOpen", {}},
        {"msr.Open",
         {"msr.ClaimDevice(2000)", "msr.DeviceEnabled(true)", "msr.DecodeData(true)",
          "msr.DataEventEnabled(true)"}},
        {"fs.FolderExists",
         {R"(fs.FolderExists(C:\WINDOWS\System32))", R"(fs.FolderExists(C:\WINNT\System))",
          R"(fs.FolderExists(C:\WINDOWS\System))", R"(fs.FolderExists(C:\Windows\System32))",
          R"(fs.FolderExists(C:\WINNT\System))", R"(fs.FolderExists(C:\Windows\System))",
          R"(fs.FolderExists(C:\Windows\System32))", R"(fs.FolderExists(C:\WINNT\System))",
          R"(fs.FolderExists(C:\Windows\System))"}},
        {"printer.ScaleMode", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        FakedKiosk kiosk;
        const auto dot = c.failing.find('.');
        // Splits the case's name at the dot: "player.Movie" makes the member Movie of the fake
        // named player fail.
        kiosk.device(c.failing.substr(0, dot)).failing = {c.failing.substr(dot + 1)};
        kiosk.form.Form_Load();
        CallLog expected;
        for (const std::string& call : fullStartup) {
            // Drops each call with a listed text wherever it occurs, so one entry covers repeated
            // checks.
            if (std::find(c.lost.begin(), c.lost.end(), call) == c.lost.end())
                expected.push_back(call);
        }
        EXPECT_EQ(kiosk.take(), expected);
        EXPECT_TRUE(kiosk.timer1.counting());
    }
}

TEST_F(KioskTest, ScreenTooWideForSixteenBitsLeavesWidthUnset) {
    // Above 32767, the largest 16-bit value, so the width statement fails before it reaches the
    // player.
    screen.width = 40000;
    form.Form_Load();
    const CallLog calls = take();
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(),
                      [](const std::string& call) { return call.starts_with("player.Width"); }),
        0);
    // Height follows Left and Top directly, one place earlier than in the full list.
    EXPECT_EQ(calls[2], "player.Height(11520)");
}

TEST_F(KioskTest, MoviePathAlwaysInsertsTheSeparator) {
    app.path = "/";
    form.Form_Load();
    // The backslash is added even though the path already ends in a slash. Index 4 is the movie
    // call, after the four that place the player.
    EXPECT_EQ(take()[4], R"(player.Movie(/\ORtown.swf))");
}

} // namespace

} // namespace orivance
