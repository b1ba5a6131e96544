// What systemd hears from the kiosk (Type=notify, the watchdog) and what a technician's
// command line gets, without a display.
#include "adapters/core/CommandLine.h"
#include "adapters/core/FileDescriptor.h"
#include "adapters/core/ServiceNotifier.h"
#include "testkit/EventLoop.h"
#include "testkit/TempFolder.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>

namespace orivance {

namespace {

// The service manager's end: a datagram socket named in $NOTIFY_SOCKET.
class NotifySocket {
public:
    // Must be constructed before the ServiceNotifier under test, so that the socket is bound and
    // the variable set by the time the notifier sends. The folder has to outlive it, because the
    // socket's path lies inside.
    explicit NotifySocket(const TempFolder& folder) {
        const std::string path = (folder.path() / "notify").string();
        // Non-blocking, because messages() reads until nothing is left and would otherwise hang on
        // the empty socket.
        m_fd = FileDescriptor(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    // The environment belongs to the whole process, so both variables go here, even though
    // WATCHDOG_USEC is set by a test and not by this class.
    ~NotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
    }

    // Every message that has come, in order.
    std::vector<std::string>& messages() {
        char buffer[512];
        ssize_t got;
        // One recv takes one datagram, so each element is exactly one message. An empty queue
        // returns -1 and ends the loop; messages from earlier calls stay in the list.
        while ((got = ::recv(m_fd.get(), buffer, sizeof buffer, 0)) > 0)
            m_messages.emplace_back(buffer, static_cast<size_t>(got));
        return m_messages;
    }
    size_t count(const std::string& message) {
        return static_cast<size_t>(std::count(messages().begin(), messages().end(), message));
    }

private:
    FileDescriptor m_fd;
    std::vector<std::string> m_messages;
};

TEST(ServiceNotifier, SaysReadyAndFeedsTheWatchdogFromTheEventLoopUntilItStops) {
    TempFolder folder;
    NotifySocket systemd(folder);
    ::setenv("WATCHDOG_USEC", "400000", 1);
    // Created after both variables are set, since they tell it where to send and how often.
    ServiceNotifier notifier;
    notifier.ready();
    // Four times in each period of 0.4 s.
    EXPECT_TRUE(processUntil([&] { return systemd.count("WATCHDOG=1") >= 4; }, 60000));
    EXPECT_EQ(systemd.messages().front(), "READY=1");
    notifier.stopping();
    // Counted after stopping(), so feeds already sent are included. At four feeds in 0.4 s, the
    // 300 ms that follow would add about three if the feeding went on.
    const size_t fed = systemd.count("WATCHDOG=1");
    processFor(300);
    EXPECT_EQ(systemd.count("WATCHDOG=1"), fed);
    EXPECT_EQ(systemd.messages().back(), "STOPPING=1");
}

TEST(ServiceNotifier, WithoutAWatchdogFeedsNothing) {
    TempFolder folder;
    NotifySocket systemd(folder);
    ServiceNotifier notifier;
    notifier.ready();
    processFor(300);
    // Compares the whole list, so a second READY=1 or a single watchdog message fails as well.
    EXPECT_EQ(systemd.messages(), std::vector<std::string>{"READY=1"});
}

// What one run of the command line left behind. A status of -1 with handled false means that run
// returned no value and the program would go on starting.
struct Outcome {
    int status = -1;
    bool handled = false;
    std::string out, err;
};

Outcome commandLine(std::vector<std::string> arguments, const CommandLine& line = {}) {
    // The program name goes in before the pointers are taken, because an insertion moves the
    // strings that argv points into. The vector is a copy of the caller's and lives until run has
    // returned.
    arguments.insert(arguments.begin(), "orivance-kiosk");
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    std::ostringstream out, err;
    const auto status = line.run(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status.value_or(-1), status.has_value(), out.str(), err.str()};
}

TEST(CommandLine, VersionHelpAndUnknownOptionsNeedNoDisplay) {
    struct Case {
        std::vector<std::string> arguments;
        bool handled;
        int status;
        std::string out, err; // found in it
    };
    const std::vector<Case> cases{
        {{}, false, -1, "", ""},
        {{"-platform", "offscreen"}, false, -1, "", ""},
        {{"--version"}, true, 0, "orivance-kiosk " KIOSK_TEST_VERSION "\n", ""},
        {{"--help"}, true, 0, "--check-config", ""},
        {{"--help", "extra"}, true, 64, "", "usage: orivance-kiosk"},
        {{"--self-destruct"}, true, 64, "", "usage: orivance-kiosk"},
        {{"--check-config", "--loud"}, true, 64, "", "usage: orivance-kiosk"},
    };
    for (const Case& c : cases) {
        const Outcome run = commandLine(c.arguments);
        const std::string name = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(run.handled, c.handled) << name;
        EXPECT_EQ(run.status, c.status) << name;
        // A substring search, so an expected text that is empty matches whatever was printed and
        // checks nothing.
        EXPECT_NE(run.out.find(c.out), std::string::npos) << name << ": " << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << name << ": " << run.err;
    }
}

TEST(CommandLine, CheckConfigReadsTheDropInsAndSaysWhatTheKioskWouldOpen) {
    TempFolder folder;
    const auto file = folder.write("kiosk.conf", "[serial]\nCOM1=/dev/ttyUSB3\n");
    // The drop-in directory is the main file's name with .d added. Its [printer] section joins the
    // [serial] section of the main file.
    folder.write("kiosk.conf.d/50-site.conf", "[printer]\noutput=pdf:/srv/receipts\n");
    ::setenv("ORIVANCE_KIOSK_CONFIG", file.c_str(), 1);
    std::string checked;
    CommandLine line;
    // Receives the merged configuration: the printer output it records stands only in the drop-in.
    line.check_more = [&](const Config& config) { checked = config.value("printer/output"); };
    const Outcome run = commandLine({"--check-config"}, line);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(checked, "pdf:/srv/receipts");
    for (const std::string_view shown :
         {"50-site.conf", "COM1          /dev/ttyUSB3", "printer       pdf:/srv/receipts",
          "trace         off", "the configuration is sound"})
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
    EXPECT_EQ(commandLine({"--check-config", "--quiet"}, line).out, "");

    // An error in a drop-in, or one another part finds: exit status 2, the message, nothing else.
    folder.write("kiosk.conf.d/60-typo.conf", "[printer]\nouput=default\n");
    Outcome broken = commandLine({"--check-config", "--quiet"}, line);
    EXPECT_EQ(broken.status, 2);
    EXPECT_NE(broken.err.find("60-typo.conf:2: [printer] has no key \"ouput\""), std::string::npos)
        << broken.err;
    // With the bad drop-in gone the files are sound again, so the next failure can come only from
    // check_more.
    std::filesystem::remove(folder.path() / "kiosk.conf.d/60-typo.conf");
    line.check_more = [](const Config&) { throw std::runtime_error("[fleet] broker=x: no"); };
    broken = commandLine({"--check-config"}, line);
    EXPECT_EQ(broken.status, 2);
    // Even without --quiet, nothing of the usual listing appears once check_more has thrown.
    EXPECT_EQ(broken.out, "");
    EXPECT_EQ(broken.err, "orivance-kiosk: [fleet] broker=x: no\n");
    ::unsetenv("ORIVANCE_KIOSK_CONFIG");
}

// The [display] settings reach the compositor as its own options, or stop the start.
TEST(CommandLine, DisplaySettingsAreTheCompositorsOptions) {
    struct Case {
        std::string settings;
        std::vector<std::string> options; // empty: an error
    };
    // Each -r stands for a quarter turn, so 270 gives three of them. Without an outputs setting
    // the mode is extend. An angle such as 45 or -90 throws a ConfigError and is not rounded.
    const std::vector<Case> cases{
        {"", {"-m", "extend"}},
        {"rotation=90\n", {"-r", "-m", "extend"}},
        {"rotation=180\noutputs=last\n", {"-r", "-r", "-m", "last"}},
        {"rotation=270\n", {"-r", "-r", "-r", "-m", "extend"}},
        {"rotation=45\n", {}},
        {"rotation=-90\n", {}},
        {"outputs=first\n", {}},
    };
    for (const Case& c : cases) {
        const Config config = Config::fromText("[display]\n" + c.settings, "kiosk.conf");
        if (c.options.empty())
            EXPECT_THROW(CommandLine::compositorOptions(config), ConfigError) << c.settings;
        else
            EXPECT_EQ(CommandLine::compositorOptions(config), c.options) << c.settings;
    }
}

} // namespace

} // namespace orivance
