// orivance-kiosk --self-test, the built program as a technician runs it: no display, a whole
// configuration with a drop-in, and real devices behind it (pseudo-terminals, the port reader on
// a private socket, a PDF folder, a private Mosquitto).

#include "testkit/Loopback.h"
#include "testkit/Patience.h"
#include "testkit/Pty.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/PrivateMosquitto.h"

#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orivance {

namespace {

namespace fs = std::filesystem;

// KIOSK_PROGRAM_FOLDER is set by the build and has to name the folder that holds both programs.
const std::string program = std::string(KIOSK_PROGRAM_FOLDER) + "/orivance-kiosk";
const std::string portd = std::string(KIOSK_PROGRAM_FOLDER) + "/orivance-portd";
// The broker and the password file share this value, and the first test searches the printed table
// for it. It has to stay a text that no row would contain by chance.
const std::string password = "s3cret-of-kiosk-7";

// A started program that ends with the test.
void startChild(QProcess& process, const std::string& path, const QStringList& arguments) {
    // This runs in the child between fork and exec, so it must be set before start(). The setting
    // survives the exec, and the kernel then kills the child if the test dies without cleaning up.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(QString::fromStdString(path), arguments);
    // A failed ASSERT leaves only this function, not the test that called it; the caller carries
    // on with a process that is not running.
    ASSERT_TRUE(process.waitForStarted());
}

// A loopback port that takes connections (the kernel's backlog) and never says a word.
class SilentPort {
public:
    // The port in the zeroed address is 0, which lets the kernel pick a free one, so tests running
    // side by side do not collide.
    SilentPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The order matters: bind fixes the port, listen opens the backlog, and getsockname then
        // overwrites the address with the port that was chosen. The first failure skips the rest
        // and throws.
        if (::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_fd.get(), 8) != 0 ||
            ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no silent port");
        m_port = ntohs(address.sin_port);
    }
    int port() const { return m_port; }

private:
    // Stays open as long as the object lives. Closed, the port would refuse connections instead of
    // staying silent, which is a different failure.
    FileDescriptor m_fd;
    int m_port = 0;
};

// The devices of a kiosk in good order, and a configuration naming them: kiosk.conf and a
// site's drop-in, as the package leaves them.
struct Site {
    // Declared first and so destroyed last, after the broker and the reader that work with it.
    TempFolder folder;
    Pty com1;
    Pty msr1;
    PrivateMosquitto broker{{{"kiosk-7", password}}};
    QProcess reader;
    std::map<std::string, std::string> settings; // "section/key" -> value, in kiosk.conf

    Site() {
        // One byte for each of 65536 port addresses, all zero but the one at 0x8048. The sensor
        // row in the first test has to report the same 143. The cast keeps the bit pattern where
        // char is signed.
        std::string space(65536, '\0');
        space[0x8048] = static_cast<char>(143);
        folder.write("ports", space);
        fs::create_directory(folder.path() / "receipts");
        // The file ends in a newline that the broker's password lacks, so logging in works only if
        // the line end is left out.
        const auto secret = folder.write("fleet.password", password + "\n");
        ::chmod(secret.c_str(), 0600);
        startChild(reader, portd, {"--socket", path("ports.sock"), "--ports", path("ports")});
        const auto until = std::chrono::steady_clock::now() + patience;
        // The socket appears some time after the reader has started, and a kiosk started earlier
        // would not reach it. Running out of patience raises nothing here; it shows later as a
        // failed sensor row.
        while (!fs::exists(folder.path() / "ports.sock") &&
               std::chrono::steady_clock::now() < until)
            QThread::msleep(20);
        // The printer is absent on purpose: its output comes from the drop-in that selfTest()
        // writes. Tests change this map before a run to break or remove a device.
        settings = {
            {"serial/COM1", com1.path()},
            {"msr/MSR1", "serial:" + msr1.path()},
            {"ports/device", "unix:" + path("ports.sock").toStdString()},
            {"fleet/broker", broker.url()},
            {"fleet/id", "kiosk-7"},
            {"fleet/username", "kiosk-7"},
            {"fleet/password_file", secret.string()},
            {"fleet/movies", (folder.path() / "movies").string()},
        };
    }
    ~Site() {
        // The reader is stopped and waited for while the folder with its socket and ports file
        // still exists.
        reader.terminate();
        reader.waitForFinished();
    }

    QString path(const std::string& name) const {
        return QString::fromStdString((folder.path() / name).string());
    }

    struct Outcome {
        int status = -1;
        std::string out, err;
        bool inTime = false;
    };

    // --self-test on the settings, with no display in sight.
    Outcome selfTest() {
        // Grouping first puts the keys of a section under one header. "fleet/id" has its slash at
        // 5, so it splits into "fleet" and "id" and is written as id=kiosk-7 under [fleet].
        std::map<std::string, std::map<std::string, std::string>> sections;
        for (const auto& [key, value] : settings)
            sections[key.substr(0, key.find('/'))][key.substr(key.find('/') + 1)] = value;
        std::string text;
        for (const auto& [section, keys] : sections) {
            text += "[" + section + "]\n";
            for (const auto& [key, value] : keys)
                text += key + "=" + value + "\n";
        }
        // Written anew on every call, so one Site can be run several times with different
        // settings.
        folder.write("kiosk.conf", text);
        folder.write("kiosk.conf.d/40-site.conf",
                     "[printer]\noutput=pdf:" + (folder.path() / "receipts").string() + "\n");
        QProcess kiosk;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The variables may be inherited from the desktop or the test runner. QT_QPA_PLATFORM goes
        // too, so that the self-test cannot lean on a platform chosen outside.
        for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(display);
        environment.insert("ORIVANCE_KIOSK_CONFIG", path("kiosk.conf"));
        kiosk.setProcessEnvironment(environment);
        startChild(kiosk, program, {"--self-test"});
        Outcome outcome;
        outcome.inTime = kiosk.waitForFinished(static_cast<int>(patience.count()));
        // A crash gives -1, as its exit code means nothing. A kiosk still running when patience
        // ends reads as a normal exit with code 0, so callers have to check inTime before status.
        outcome.status = kiosk.exitStatus() == QProcess::NormalExit ? kiosk.exitCode() : -1;
        outcome.out = kiosk.readAllStandardOutput().toStdString();
        outcome.err = kiosk.readAllStandardError().toStdString();
        return outcome;
    }

    // The row of a check, "" when there is none.
    static std::string row(const std::string& table, const std::string& check) {
        for (size_t at = 0; at < table.size();) {
            const size_t end = table.find('\n', at);
            // On a last line without a newline, end is npos and the length runs past the text;
            // substr then takes what is left.
            const std::string line = table.substr(at, end - at);
            // The two spaces are the column gap. They keep a check from matching a row whose name
            // merely begins with the same words.
            if (line.starts_with(check + "  "))
                return line;
            // npos is larger than any size, so passing it on ends the loop after the last line.
            at = end == std::string::npos ? end : end + 1;
        }
        return "";
    }
};

// The row names as printed in the table. The failure test walks this list to see that the other
// rows are still ok.
const std::vector<std::string> checks{"sensor", "serial port", "card reader", "printer", "broker"};

TEST(SelfTest, EveryDeviceInGoodOrderIsOkAndTheExitStatusZero) {
    Site site;
    const auto run = site.selfTest();
    ASSERT_TRUE(run.inTime);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string& check : checks)
        EXPECT_TRUE(Site::row(run.out, check).find(" ok ") != std::string::npos) << check << "\n"
                                                                                 << run.out;
    // Compared with the end of the row, so neither the padding nor the width of the columns
    // matters.
    const std::map<std::string, std::string> details{
        {"sensor", "value 143 (visitor present) via the port reader at " +
                       site.path("ports.sock").toStdString()},
        {"serial port", site.com1.path() + " opened at 9600 8N1"},
        {"card reader", site.msr1.path() + " opened and taken (serial)"},
        {"printer", "pdf:" + site.path("receipts").toStdString() + ": folder writable"},
        {"broker", site.broker.url() + " connected as kiosk-7 (no TLS)"},
    };
    for (const auto& [check, detail] : details)
        EXPECT_TRUE(Site::row(run.out, check).ends_with(detail)) << check << "\n" << run.out;
    // The password is used to log in to the broker but must not turn up in the table.
    EXPECT_EQ(run.out.find(password), std::string::npos);
    // The receipt folder was looked at, not written into.
    EXPECT_TRUE(fs::is_empty(site.folder.path() / "receipts"));
}

TEST(SelfTest, AFailedCheckNamesItsRowAndMakesTheExitStatusOne) {
    // Has to outlive the loop below, since the last case connects to it.
    const SilentPort silent;
    const struct Case {
        std::string name;
        std::string key, value; // in kiosk.conf
        std::string failed;     // the row
        std::string detail;     // found in it
    } cases[] = {
        {"missing serial device", "serial/COM1", "/dev/no-such-tty", "serial port",
         "cannot open /dev/no-such-tty: No such file or directory"},
        {"missing card reader", "msr/MSR1", "evdev:/dev/input/no-such-event", "card reader",
         "/dev/input/no-such-event: No such file or directory"},
        {"no port reader", "ports/device", "unix:/run/no-such-reader.sock", "sensor",
         "cannot reach the port reader at /run/no-such-reader.sock"},
        {"closed broker port", "fleet/broker",
         "mqtt://127.0.0.1:" + std::to_string(freeLoopbackPort()), "broker", "Connection refused"},
        {"silent broker", "fleet/broker", "mqtt://127.0.0.1:" + std::to_string(silent.port()),
         "broker", "timed out"},
    };
    // One site serves all cases. Only a single setting is wrong at a time, so a failed row can be
    // traced to it.
    Site site;
    for (const Case& c : cases) {
        const std::string kept = site.settings[c.key];
        site.settings[c.key] = c.value;
        const auto run = site.selfTest();
        // Put back before the checks, so the next case starts from a site in good order.
        site.settings[c.key] = kept;
        // For the silent broker this also says that the self-test gives up on its own before
        // patience runs out.
        ASSERT_TRUE(run.inTime) << c.name;
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out << run.err;
        const std::string row = Site::row(run.out, c.failed);
        EXPECT_NE(row.find(" failed "), std::string::npos) << c.name << "\n" << run.out;
        EXPECT_NE(row.find(c.detail), std::string::npos) << c.name << "\n" << run.out;
        // One failure must not stop or spoil the other checks: with the broker refused, the
        // sensor, serial port, card reader and printer rows still have to say ok.
        for (const std::string& check : checks) {
            if (check != c.failed) {
                EXPECT_NE(Site::row(run.out, check).find(" ok "), std::string::npos)
                    << c.name << ": " << check << "\n"
                    << run.out;
            }
        }
    }
}

TEST(SelfTest, AReceiptFolderIsCheckedWithoutBeingMade) {
    Site site;
    // Missing: left to the kiosk to make as its own user.
    const fs::path missing = site.folder.path() / "later" / "receipts";
    // selfTest() writes 40-site.conf again on each run, but this drop-in sorts after it, so its
    // output is the one in force.
    site.folder.write("kiosk.conf.d/50-printer.conf",
                      "[printer]\noutput=pdf:" + missing.string() + "\n");
    auto run = site.selfTest();
    ASSERT_TRUE(run.inTime);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Both "later" and "receipts" are missing, so the row names the nearest folder that does
    // exist, which is the site's own.
    EXPECT_TRUE(
        Site::row(run.out, "printer")
            .ends_with("folder made at the first receipt, in " + site.folder.path().string()))
        << run.out;
    // Checks the parent as well: making only "later" would already be a change to the disk.
    EXPECT_FALSE(fs::exists(site.folder.path() / "later"));

    // A file where the folder should be: unwritable for root too.
    site.folder.write("kiosk.conf.d/50-printer.conf",
                      "[printer]\noutput=pdf:" + site.path("ports").toStdString() + "/receipts\n");
    // The same drop-in now points below "ports", a regular file, so the path can neither exist nor
    // be made.
    run = site.selfTest();
    ASSERT_TRUE(run.inTime);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string row = Site::row(run.out, "printer");
    EXPECT_NE(row.find(" failed "), std::string::npos) << run.out;
    EXPECT_NE(row.find(site.path("ports").toStdString() + "/receipts"), std::string::npos)
        << run.out;
    EXPECT_NE(row.find("Not a directory"), std::string::npos) << run.out;
}

TEST(SelfTest, AConfigurationErrorKeepsItsExitStatusTwoAndTestsNothing) {
    Site site;
    // The misspelt key goes into kiosk.conf, while the drop-in still supplies a proper output. The
    // valid setting must not hide the unknown one.
    site.settings["printer/ouput"] = "default";
    const auto run = site.selfTest();
    ASSERT_TRUE(run.inTime);
    EXPECT_EQ(run.status, 2);
    // Not even a table heading may appear, as the configuration is rejected before any device is
    // looked at.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("[printer] has no key \"ouput\""), std::string::npos) << run.err;
}

TEST(SelfTest, UnconfiguredDevicesAreSaidSoAndFailNothing) {
    Site site;
    site.settings.erase("msr/MSR1");
    // fleet/movies stays behind, so a [fleet] section without a broker still has to count as not
    // configured.
    for (const char* key : {"fleet/broker", "fleet/id", "fleet/username", "fleet/password_file"})
        site.settings.erase(key);
    const auto run = site.selfTest();
    ASSERT_TRUE(run.inTime);
    // A device left out on purpose is no failure, so the status stays 0 although two rows do not
    // say ok.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(Site::row(run.out, "card reader").find(" not configured "), std::string::npos)
        << run.out;
    EXPECT_NE(Site::row(run.out, "broker").find(" not configured "), std::string::npos) << run.out;
}

} // namespace

} // namespace orivance
