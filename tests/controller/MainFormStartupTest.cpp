#include "tests/controller/KioskFixture.h"

namespace orivance {

namespace {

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
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form.musicCode(), "2");
    EXPECT_TRUE(form.presenceFlag());
    EXPECT_TRUE(timer1.counting());
    EXPECT_EQ(timer1.Interval(), 500);
    EXPECT_EQ(count("ports.Inport(32840)"), 0) << "start-up never touches the sensor port";
}

// A failing statement is skipped and start-up goes on; a failing call inside a routine ends only
// that routine. Each skipped step is reported once through the dispatch point, named.
TEST(StartupFailures, EachFailingStepIsSkippedAndReported) {
    struct Case {
        std::string failing;               // "device.Member"
        std::vector<std::string> lost;     // calls that no longer happen
        std::vector<std::string> reported; // "step: device.Member failed"
    };
    const std::vector<Case> cases = {
        {"player.Movie", {}, {"ShockwaveFlash1.Movie: error 68: player.Movie failed"}},
        {"player.Width", {}, {"ShockwaveFlash1.Width: error 68: player.Width failed"}},
        {"player.SetVariable",
         {},
         {"ShockwaveFlash1.SetVariable: error 68: player.SetVariable failed"}},
        {"serial.Settings", {}, {"MSComm1.Settings: error 68: serial.Settings failed"}},
        {"serial.PortOpen", {}, {"MSComm1.PortOpen: error 68: serial.PortOpen failed"}},
        {"msr.Open",
         {"msr.ClaimDevice(2000)", "msr.DeviceEnabled(true)", "msr.DecodeData(true)",
          "msr.DataEventEnabled(true)"},
         {"InitMSR: error 68: msr.Open failed"}},
        {"fs.FolderExists",
         {R"(fs.FolderExists(C:\WINDOWS\System32))", R"(fs.FolderExists(C:\WINNT\System))",
          R"(fs.FolderExists(C:\WINDOWS\System))", R"(fs.FolderExists(C:\Windows\System32))",
          R"(fs.FolderExists(C:\WINNT\System))", R"(fs.FolderExists(C:\Windows\System))",
          R"(fs.FolderExists(C:\Windows\System32))", R"(fs.FolderExists(C:\WINNT\System))",
          R"(fs.FolderExists(C:\Windows\System))"},
         {"EnsureSysInfoControl: error 68: fs.FolderExists failed",
          "EnsureCommControl: error 68: fs.FolderExists failed",
          "EnsurePlayerControl: error 68: fs.FolderExists failed"}},
        {"printer.ScaleMode", {}, {"Printer.ScaleMode: error 68: printer.ScaleMode failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        FakedKiosk kiosk;
        const auto dot = c.failing.find('.');
        kiosk.device(c.failing.substr(0, dot)).failing = {c.failing.substr(dot + 1)};
        kiosk.form.Form_Load();
        CallLog expected;
        for (const std::string& call : fullStartup) {
            if (std::find(c.lost.begin(), c.lost.end(), call) == c.lost.end())
                expected.push_back(call);
        }
        EXPECT_EQ(kiosk.take(), expected);
        EXPECT_TRUE(kiosk.timer1.counting());
        std::vector<std::string> reported;
        for (const std::string& step : c.reported)
            reported.push_back("Form_Load: " + step);
        EXPECT_EQ(kiosk.errors, reported);
    }
}

TEST_F(KioskTest, ScreenTooWideForSixteenBitsLeavesWidthUnset) {
    screen.width = 40000;
    form.Form_Load();
    const CallLog calls = take();
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(),
                      [](const std::string& call) { return call.starts_with("player.Width"); }),
        0);
    EXPECT_EQ(calls[2], "player.Height(11520)");
}

TEST_F(KioskTest, MoviePathAlwaysInsertsTheSeparator) {
    app.path = "/";
    form.Form_Load();
    EXPECT_EQ(take()[4], R"(player.Movie(/\ORtown.swf))");
}

} // namespace

} // namespace orivance
