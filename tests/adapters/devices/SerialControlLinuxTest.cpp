#include "adapters/devices/SerialControlLinux.h"

#include "controller/SerialCodeBridge.h"
#include "controller/interfaces/RuntimeError.h"
#include "testkit/Pty.h"
#include "testkit/TempFolder.h"
#include "tests/support/Fakes.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>

namespace orivance {

namespace {

std::filesystem::path linkTo(const std::filesystem::path& link, const std::string& target) {
    std::filesystem::create_symlink(target, link);
    return link;
}

// COM1 on a pseudo-terminal, opened as start-up opens it, with the bridge on top.
struct SerialLine {
    SerialLine() {
        port.on_comm = [this] {
            events.push_back(port.CommEvent());
            bridge.MSComm1_OnComm();
        };
        port.CommPort(1);
        port.Settings("9600,N,8,1");
        port.RThreshold(1);
        port.PortOpen(true);
    }

    // Writes text as the device would and waits for the code it gives.
    std::string send(const std::string& text) {
        log.clear();
        pty.write(text);
        processUntil([this] { return !log.empty(); });
        return log.empty() ? "" : log.back();
    }

    Pty pty;
    // Reached through a link, as a kiosk reaches a USB adapter: a test that pulls the device takes
    // the link with it, so that the port, looking for it again, never opens another test's
    // pseudo-terminal that got the same number.
    TempFolder folder;
    std::filesystem::path link = linkTo(folder.path() / "com1", pty.path());
    Trace trace{""};
    EventDispatch dispatch;
    SerialControlLinux port{{{1, link.string()}}, dispatch, "MSComm1_OnComm", trace};
    CallLog log;
    FakePlayer player{log};
    SerialCodeBridge bridge{port, player};
    std::vector<int16_t> events;
};

TEST(SerialControlLinux, ReceivedTextGivesOneCodePerEvent) {
    struct Case {
        std::string text;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"11", "11"}, {"011", "11"}, {"A11B", "11"}, {"1112", "11"}, {"12 and 11", "11"},
        {"12", "12"}, {"13", "12"},  {"1", "12"},    {"21", "12"},   {"no digits", "12"},
    };
    SerialLine line;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(line.send(c.text), "player.SetVariable(receive=" + c.code + ")");
    }
}

TEST(SerialControlLinux, ElevenSplitOverTwoEventsSendsTwelveTwice) {
    SerialLine line;
    EXPECT_EQ(line.send("1"), "player.SetVariable(receive=12)");
    EXPECT_EQ(line.send("1"), "player.SetVariable(receive=12)");
}

TEST(SerialControlLinux, InputReturnsEverythingWaitingAtOnceAndNeverWaits) {
    SerialLine line;
    line.port.on_comm = nullptr;
    line.pty.write("abc");
    processFor(100);
    line.pty.write("def");
    EXPECT_EQ(line.port.Input(), "abcdef") << "what has arrived meanwhile is taken too";
    EXPECT_EQ(line.port.Input(), "");
}

TEST(SerialControlLinux, FarEndClosingIsRaisedOnceAndTheProcessStaysIdle) {
    SerialLine line;
    line.pty.closeMaster();
    std::filesystem::remove(line.link);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    processFor(1500);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(line.events, std::vector<int16_t>{SerialControlLinux::comEvDeviceLost});
    EXPECT_TRUE(line.log.empty()) << "a non-receive event reads nothing and sends nothing";
    const auto cpu = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e6 + r.ru_utime.tv_usec +
               r.ru_stime.tv_usec;
    };
    EXPECT_LT(cpu(after) - cpu(before), 300000) << "the hung-up port must not spin the CPU";
    EXPECT_TRUE(line.port.PortOpen());
    line.port.PortOpen(false);
    EXPECT_FALSE(line.port.PortOpen());
}

// A USB adapter behind a /dev/serial/by-id link: pulled (the link goes, the line hangs up) and
// plugged back in as a new device node behind the same link.
TEST(SerialControlLinux, ADeviceThatComesBackBehindItsLinkIsOpenedAgainWithItsSettings) {
    TempFolder folder;
    const auto link = folder.path() / "usb-adapter-if00";
    auto device = std::make_unique<Pty>();
    std::filesystem::create_symlink(device->path(), link);
    Trace trace((folder.path() / "trace").string());
    EventDispatch dispatch;
    SerialControlLinux port({{1, link.string()}}, dispatch, "MSComm1_OnComm", trace);
    std::vector<int16_t> events;
    std::string received;
    port.on_comm = [&] {
        events.push_back(port.CommEvent());
        if (port.CommEvent() == SerialControl::comEvReceive)
            received += port.Input();
    };
    port.Settings("19200,E,7,1");
    port.RThreshold(1);
    port.PortOpen(true);
    device->write("before");
    ASSERT_TRUE(processUntil([&] { return received == "before"; }));

    device.reset();
    std::filesystem::remove(link);
    processFor(1500);
    EXPECT_EQ(events.back(), SerialControlLinux::comEvDeviceLost);
    EXPECT_TRUE(port.PortOpen()) << "for the kiosk the port stays open";
    EXPECT_EQ(port.Input(), "");

    device = std::make_unique<Pty>();
    std::filesystem::create_symlink(device->path(), link);
    ASSERT_TRUE(processUntil(
        [&] { return folder.read("trace").find(R"("op":"reopen")") != std::string::npos; }, 2500));
    device->write("after");
    ASSERT_TRUE(processUntil([&] { return received == "beforeafter"; }));
    EXPECT_TRUE(port.PortOpen());
    // As root the test may look at the line beside the port (others are kept out by TIOCEXCL).
    // A pseudo-terminal keeps its speed; it is always 8 bits without parity.
    const FileDescriptor line(::open(device->path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    termios tio{};
    if (line && ::tcgetattr(line.get(), &tio) == 0) {
        EXPECT_EQ(::cfgetispeed(&tio), speed_t{B19200});
    }
    port.PortOpen(false);
    EXPECT_NE(folder.read("trace").find(R"("src":"serial","op":"reopen","path":")" + link.string() +
                                        "\"}"),
              std::string::npos);
}

TEST(SerialControlLinux, MissingBusyOrMisconfiguredPortFailsItsStep) {
    Pty pty;
    Trace trace("");
    EventDispatch dispatch;
    {
        SerialControlLinux missing({{1, "/dev/nonexistent-serial"}}, dispatch, "MSComm1_OnComm",
                                   trace);
        EXPECT_THROW(missing.PortOpen(true), RuntimeError);
        EXPECT_FALSE(missing.PortOpen());
    }
    {
        // Another program holds the port.
        const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
        SerialControlLinux busy({{1, pty.path()}}, dispatch, "MSComm1_OnComm", trace);
        try {
            busy.PortOpen(true);
            FAIL() << "a port held by another program must not open";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.Number(), 8010);
        }
        ::close(other);
    }
    SerialControlLinux port({{1, pty.path()}}, dispatch, "MSComm1_OnComm", trace);
    for (const char* bad : {"9600,N,8", "9600,X,8,1", "fast,N,8,1", "9600,N,9,1", "9600,N,8,3"})
        EXPECT_THROW(port.Settings(bad), RuntimeError) << bad;
    EXPECT_EQ(port.Settings(), "9600,N,8,1");
    EXPECT_THROW(port.CommPort(0), RuntimeError);
    port.CommPort(2);
    EXPECT_THROW(port.PortOpen(true), RuntimeError) << "COM2 is not configured";
}

} // namespace

} // namespace orivance
