/*
 * Checks the settings read from configuration text, the trace written as JSON lines and the log of
 * handler errors. Config tests write files into a temporary folder or hand text to fromText, then
 * compare the values or the whole error message. Trace tests record into such a folder and read
 * the text back. Where standard error is checked, its capture starts before the action that logs.
 */
#include "adapters/core/Config.h"
#include "adapters/core/DispatchLog.h"
#include "adapters/core/Trace.h"
#include "testkit/Patience.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/CapturedStderr.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orivance {

namespace {

TEST(Config, MissingFileGivesTheDefaults) {
    const Config config("/nonexistent/kiosk.conf");
    EXPECT_EQ(config.value("window/mode"), "fullscreen");
    EXPECT_EQ(config.value("serial/COM1"), "/dev/ttyS0");
    EXPECT_EQ(config.value("ports/device"), "/dev/port");
    EXPECT_EQ(config.value("printer/output"), "default");
    EXPECT_EQ(config.value("shop/host"), "www.orivance.example");
    EXPECT_EQ(config.value("diagnostics/trace"), "");
    EXPECT_EQ(config.value("performance/cpus"), "one");
    EXPECT_TRUE(config.drives().empty());
}

TEST(Config, FileValuesReplaceDefaults) {
    TempFolder folder;
    // The unquoted comma makes host a list, joined again without the space, and the drive letter d
    // comes back as the key D. page is left out to show that a section keeps the defaults of keys
    // it does not set.
    const auto file = folder.write("kiosk.conf", "[window]\nmode=window\n"
                                                 "[shop]\nhost=shop.example, second\n"
                                                 "; a note\n[drives]\nC=/srv/c\nd=/srv/d\n"
                                                 "[performance]\ncpus=all\n");
    const Config config(file.string());
    EXPECT_EQ(config.value("window/mode"), "window");
    EXPECT_EQ(config.value("shop/host"), "shop.example,second");
    EXPECT_EQ(config.value("shop/page"), "portal.html");
    EXPECT_EQ(config.value("performance/cpus"), "all");
    EXPECT_EQ(config.drives(), (std::map<char, std::string>{{'C', "/srv/c"}, {'D', "/srv/d"}}));
}

// The syntax of the files QSettings reads, as kiosk.sh and people write them.
TEST(Config, ReadsQuotesEscapesCommentsAndLists) {
    // Once C++ has taken its own escapes, the trace line reads "/tmp/a \"b\"\x41\t": the inner
    // quotes stay, \x41 becomes A and \t a tab. CRLF and LF line ends are mixed, and spaces around
    // section names, keys, equals signs and list commas are dropped.
    const Config config = Config::fromText("; the kiosk\r\n"
                                           "# another comment\n"
                                           "\n"
                                           "  [ window ]  \n"
                                           "  mode = window ; framed\n"
                                           "[shop]\n"
                                           "host=\" a;b \"\n"
                                           "page=one , two,three\r\n"
                                           "[diagnostics]\n"
                                           "trace=\"/tmp/a \\\"b\\\"\\x41\\t\"\n"
                                           "[drives]\n"
                                           "c=\n",
                                           "kiosk.conf");
    EXPECT_EQ(config.value("window/mode"), "window");
    EXPECT_EQ(config.value("shop/host"), " a;b ");
    EXPECT_EQ(config.value("shop/page"), "one,two,three");
    EXPECT_EQ(config.value("diagnostics/trace"), "/tmp/a \"b\"A\t");
    EXPECT_TRUE(config.drives().empty());
}

// A file that exists but cannot be read whole stops the kiosk: running on a part of it, or on the
// defaults, could open the system console as COM1. The message names the file and the line.
TEST(Config, AFileThatCannotBeReadWholeIsAnErrorNamingTheLine) {
    TempFolder folder;
    struct Case {
        std::string text;
        std::string message; // after "configuration <file>"
    };
    const std::vector<Case> cases{
        {"[shop]\nhost=\"open\n[serial]\nCOM1=/dev/ttyUSB0\n",
         ":2: a quote that is not closed on its line"},
        {"[serial]\nCOM1=/dev/ttyUSB0\\\n",
         ":2: a line that ends in a backslash (continued lines are not supported)"},
        {"[serial]\nCOM1=\\q\n", ":2: an unknown escape \\q"},
        {"[serial]\nCOM1=\\x\n", ":2: \\x without hexadecimal digits"},
        {"[serial]\nCOM1=/dev/ttyUSB0\\x00.txt\n", ":2: \\x00 in a value"},
        {"[serial\nCOM1=/dev/ttyUSB0\n", ":1: a section without its closing ']'"},
        {"\n\n[serial]\nCOM1 /dev/ttyUSB0\n", ":4: neither a [section] nor key=value"},
        {"[serial]\nCOM2=/dev/ttyUSB0\n", ":2: [serial] has no key \"COM2\""},
        {"[Serial]\nCOM1=/dev/ttyUSB0\n", ":2: [Serial] has no key \"COM1\""},
        {"mode=window\n", ":1: [] has no key \"mode\""},
        {"[drives]\nCD=/srv\n", ":2: [drives] has no key \"CD\""},
        {"[serial]\nCOM1=/dev/a\n[window]\nmode=window\n[serial]\nCOM1=/dev/b\n",
         ":6: [serial] COM1 is given again (first on line 2)"},
        {"[serial]\nCOM1=/dev/\xff\n", ":2: not UTF-8 text"},
        {std::string("[serial]\nCOM1=/dev/a\0b\n", 22), ":2: not UTF-8 text"},
        {std::string(Config::maxFileSize + 1, ';'), " is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same kiosk.conf; the last one stays behind as a regular file,
        // which the path kiosk.conf/below needs further down.
        const auto file = folder.write("kiosk.conf", c.text);
        try {
            Config config(file.string());
            ADD_FAILURE() << c.message << ": read";
        } catch (const ConfigError& error) {
            EXPECT_EQ(std::string(error.what()), "configuration " + file.string() + c.message);
        }
    }

    std::filesystem::create_directory(folder.path() / "folder.conf");
    const auto fifo = folder.path() / "fifo.conf";
    // Nothing opens the other end of this FIFO, so a plain blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto unreadable = folder.write("unreadable.conf", "[window]\nmode=window\n");
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    const bool root = ::geteuid() == 0; // root reads it all the same
    for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
             {"folder.conf", "a directory, not a regular file"},
             {"fifo.conf", "a FIFO, not a regular file"},
             {"unreadable.conf", root ? "" : "Permission denied"},
             {"kiosk.conf/below", "Not a directory"}}) {
        // Only unreadable.conf can have an empty reason: for root the permission bits do not stop
        // the open, so there is no error to expect.
        if (reason.empty())
            continue;
        const std::string path = (folder.path() / name).string();
        try {
            Config config(path);
            ADD_FAILURE() << name << ": read";
        } catch (const ConfigError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "configuration " + path + " cannot be read: " + reason);
        }
    }
}

// A site's settings in drop-ins beside the file: read in name order after it, each as strictly,
// a later one setting a key again; names other than *.conf are not read.
TEST(Config, DropInsAreReadInNameOrderAfterTheFile) {
    TempFolder folder;
    const auto file = folder.write("kiosk.conf", "[window]\nmode=window\n[shop]\nhost=a.example\n");
    // Written with 20 before 10, so that creation order cannot pass for name order: host goes from
    // a.example to c.example to b.example, while page from 10-chain survives because 20-site does
    // not set it. README would be a syntax error if it were read.
    folder.write("kiosk.conf.d/20-site.conf", "[shop]\nhost=b.example\n[fleet]\nid=k1\n");
    folder.write("kiosk.conf.d/10-chain.conf", "[shop]\nhost=c.example\npage=chain.html\n");
    folder.write("kiosk.conf.d/30-later.conf.dpkg-old", "[shop]\nhost=old.example\n");
    folder.write("kiosk.conf.d/README", "not a configuration\n");
    const Config config(file.string());
    EXPECT_EQ(config.value("window/mode"), "window");
    EXPECT_EQ(config.value("shop/host"), "b.example");
    EXPECT_EQ(config.value("shop/page"), "chain.html");
    EXPECT_EQ(config.value("fleet/id"), "k1");
    EXPECT_EQ(config.files(), (std::vector<std::string>{
                                  file.string(), (folder.path() / "kiosk.conf.d/10-chain.conf"),
                                  (folder.path() / "kiosk.conf.d/20-site.conf")}));

    // Within one drop-in a key twice stays an error, named by that file and line.
    const auto broken =
        folder.write("kiosk.conf.d/40-broken.conf", "[shop]\nhost=d.example\nhost=e.example\n");
    try {
        // The hosts set in the main file and the other drop-ins are no clash; the second host
        // inside 40-broken is, and one bad drop-in fails the whole read.
        Config again(file.string());
        ADD_FAILURE() << "read";
    } catch (const ConfigError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "configuration " + broken.string() +
                      ":3: [shop] host is given again (first on line 2)");
    }
}

TEST(Config, DropInsWithoutTheFileStillCount) {
    TempFolder folder;
    folder.write("kiosk.conf.d/50-site.conf", "[serial]\nCOM1=/dev/ttyUSB0\n");
    const Config config((folder.path() / "kiosk.conf").string());
    EXPECT_EQ(config.value("serial/COM1"), "/dev/ttyUSB0");
    EXPECT_EQ(config.files().size(), 1u);
}

// COM1 left unset is not the system's console: opening it would talk to whatever the console
// shows, and the console's output would reach the serial device.
TEST(Config, AnUnsetCom1IsTheFirstSerialPortThatIsNoConsole) {
    // The first string of each pair is a space-separated list of console names, in any order. With
    // "tty0 ttyS0" the port ttyS0 is taken, so ttyS1 is chosen; with ttyS1 alone, ttyS0 is still
    // free. Names are compared whole, so ttyS01 does not rule out ttyS0.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "/dev/ttyS0"},      {"tty0", "/dev/ttyS0"},       {"tty1", "/dev/ttyS0"},
        {"ttyS0", "/dev/ttyS1"}, {"tty0 ttyS0", "/dev/ttyS1"}, {"ttyS0 tty0", "/dev/ttyS1"},
        {"ttyS1", "/dev/ttyS0"}, {"ttyS01", "/dev/ttyS0"},     {"hvc0", "/dev/ttyS0"},
    };
    for (const auto& [consoles, com1] : cases)
        EXPECT_EQ(Config::defaultCom1(consoles), com1) << consoles;
}

TEST(Config, AStaffCodeIsFourToTwelveDigitsOrNone) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"", true},       {"2468", true},           {"012345678901", true},
        {"123", false},   {"0123456789012", false}, {"12a4", false},
        {"12 34", false}, {"-1234", false},
    };
    for (const auto& [code, sound] : cases) {
        // A bad code is still read without an error; the check comes when staffCode() is called,
        // which is why only that call sits in EXPECT_THROW.
        const Config config = Config::fromText("[staff]\ncode=\"" + code + "\"\n", "kiosk.conf");
        if (sound)
            EXPECT_EQ(config.staffCode(), code);
        else
            EXPECT_THROW(config.staffCode(), ConfigError) << code;
    }
}

TEST(Trace, WritesOneEscapedJsonLinePerRecordWithLongValuesCut) {
    TempFolder folder;
    {
        Trace trace((folder.path() / "trace.jsonl").string());
        trace.record("player", "SetVariable", {{"name", "receive"}, {"value", "11"}});
        trace.record("dispatch", "error", {{"handler", "x"}, {"message", "a \"quoted\"\nline"}});
        trace.record("sensor", "read", {{"value", int64_t{175}}});
        // é takes two bytes in UTF-8, so this makes 1 + 200 * 2 = 401 bytes, the size the cut
        // value must report. The single-byte a puts each é at an odd offset, so a cut at an even
        // byte count would split one.
        std::string longText = "a";
        for (int i = 0; i < 200; ++i)
            longText += "é";
        trace.record("player", "FSCommand", {{"args", longText}});
    }
    const std::string text = folder.read("trace.jsonl");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    // The part kept is 1 + 127 * 2 = 255 bytes; one more é would make 257. The cut has to fall
    // between characters to leave valid UTF-8.
    std::string kept = "a";
    for (int i = 0; i < 127; ++i)
        kept += "é";
    // The raw string needs the delimiter x because its text holds a closing parenthesis followed
    // by a quote, which would end a plain one.
    EXPECT_NE(text.find(R"("args":")" + kept + R"x(…(401 bytes)"})x"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(,"src":"player","op":"SetVariable","name":"receive","value":"11"})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("message":"a \"quoted\"\nline"})"), std::string::npos);
    EXPECT_EQ(text.rfind("{\"t_ns\":", 0), 0u);
    // Beside the monotonic stamp, the wall clock in UTC.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^\{"t_ns":[0-9]+,"time":"20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:)"
                         R"([0-5][0-9]:[0-6][0-9]\.[0-9]{3}Z","src":"player")")))
        << text;
}

// A movie that cannot be shown, missing or given up by the Flash emulator, is one record saying
// why; a movie that plays has none.
TEST(Trace, AMovieThatCannotBeShownIsOneRecordWithItsReason) {
    using namespace kioskEvent;
    struct Case {
        const char* name;
        KioskEvent event;
        const char* record; // "" for none
    };
    const Case cases[] = {
        {"missing", MovieLoaded{"C:\\ORtown.swf", "", "ORtown.swf: no such file", ""},
         R"("op":"failed","path":"C:\\ORtown.swf","message":"ORtown.swf: no such file"})"},
        {"given up", MovieFailed{"C:\\ORtown.swf", "the Flash emulator cannot play it: panic"},
         R"("op":"flash_failed","path":"C:\\ORtown.swf",)"
         R"("message":"the Flash emulator cannot play it: panic"})"},
        {"played", MovieLoaded{"C:\\ORtown.swf", "", "", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        {
            Trace trace((folder.path() / "trace.jsonl").string());
            trace.events.raise(c.event);
        }
        const std::string text = folder.read("trace.jsonl");
        size_t failures = 0;
        // The closing quote makes the search match the end of both op values, failed and
        // flash_failed, so a movie reported under both names would count as two.
        for (size_t at = text.find("failed\""); at != std::string::npos;
             at = text.find("failed\"", at + 1))
            ++failures;
        EXPECT_EQ(failures, *c.record ? 1u : 0u) << text;
        if (*c.record) {
            EXPECT_NE(text.find(c.record), std::string::npos) << text;
        }
    }
}

// The trace is 0640 less the umask; a FIFO (with or without a reader) or a folder turns it off
// rather than holding the kiosk at start-up.
TEST(Trace, IsKeptFromOtherUsersAndNeverWaitsOnAFifo) {
    TempFolder folder;
    // The umask belongs to the whole process and can be read only by setting it; 0 is set here to
    // get the old value, which is put back after the loop.
    const mode_t before = ::umask(0);
    // The first two rows show that others get nothing even where the umask would let them: a file
    // created with 0666 would come out as 0644 and 0664. In the third the umask takes the group's
    // bit too: 0640 & ~077 = 0600.
    for (const auto& [umask, mode] :
         std::vector<std::pair<mode_t, mode_t>>{{022, 0640}, {002, 0640}, {077, 0600}}) {
        ::umask(umask);
        // Each case needs a new file, since the mode and the umask count only when a file is
        // created. The number is decimal: 022 gives trace-18.
        const auto file = folder.path() / ("trace-" + std::to_string(umask));
        Trace trace(file.string());
        EXPECT_TRUE(trace.enabled());
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, mode) << "umask " << umask;
    }
    ::umask(before);

    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder.path() / "folder");
    CapturedStderr captured;
    // With no reader, a non-blocking open for writing fails at once with ENXIO, the "No such
    // device or address" expected in the log. With a reader the open can succeed, so the file type
    // has to be checked as well.
    EXPECT_FALSE(Trace(fifo.string()).enabled()) << "no reader";
    // O_NONBLOCK lets this end open without a writer; otherwise the test itself would wait here.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_FALSE(Trace(fifo.string()).enabled()) << "with a reader";
    ::close(reader);
    EXPECT_FALSE(Trace((folder.path() / "folder").string()).enabled());
    EXPECT_TRUE(Trace("/dev/null").enabled()) << "a character device will do";
    const std::string logged = captured.text();
    EXPECT_NE(logged.find("cannot open trace file " + fifo.string() +
                          ": No such device or address; the trace is off"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find(": a FIFO, not a regular file or a character device; the trace is off"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("folder: Is a directory; the trace is off"), std::string::npos) << logged;
}

// A trace file removed or replaced mid-run is noticed within a second (not looked at for every
// record), logged once, and written anew at its path.
TEST(Trace, AFileRemovedOrReplacedMidRunIsMadeAgainAndLoggedOnce) {
    TempFolder folder;
    const std::string path = (folder.path() / "trace.jsonl").string();
    const std::string other = (folder.path() / "other").string();
    struct Case {
        const char* fault;
        std::function<void()> make;
    };
    for (const Case& c : {Case{"removed", [&] { std::filesystem::remove(path); }},
                          Case{"replaced", [&] {
                                   // Renaming over the path swaps the file in one step, so the
                                   // path never goes missing. That something exists there proves
                                   // nothing; the trace has to notice that it is a different file.
                                   folder.write("other", "");
                                   std::filesystem::rename(other, path);
                               }}}) {
        std::filesystem::remove(path);
        CapturedStderr captured;
        {
            Trace trace(path);
            trace.record("window", "before");
            c.make();
            bool written = false;
            // Until the change is noticed, records do not show up at the path, so the loop keeps
            // recording until one does. read() gives an empty string while the file is missing,
            // which counts as not yet written.
            for (const auto deadline = std::chrono::steady_clock::now() + patience;
                 !written && std::chrono::steady_clock::now() < deadline;) {
                trace.record("window", "after");
                written = folder.read("trace.jsonl").find("\"after\"") != std::string::npos;
                if (!written)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(written) << c.fault;
            // Enough further records to expose a message logged for each one; the count below
            // allows a single line for the whole run.
            for (int record = 0; record < 1000; ++record)
                trace.record("window", "after");
        }
        const std::string logged = captured.text();
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << c.fault << ": " << logged;
        EXPECT_NE(logged.find("trace file " + path + " was removed or replaced"), std::string::npos)
            << logged;
        EXPECT_EQ(folder.read("trace.jsonl").find("\"before\""), std::string::npos) << c.fault;
    }
}

TEST(DispatchLog, EveryErrorIsTracedButRepeatsAreLoggedOnce) {
    TempFolder folder;
    Trace trace((folder.path() / "trace.jsonl").string());
    DispatchLog log(trace);
    CapturedStderr captured;
    // Five equal reports and one other: the log gets two lines, while the trace gets 5 + 1 = 6
    // records.
    for (int i = 0; i < 5; ++i)
        log.report("Timer1_Timer", "error 53: cannot open port device");
    log.report("FSCommand", "error 482: printer error");
    const std::string logged = captured.text();
    EXPECT_EQ(logged, "orivance-kiosk: Timer1_Timer: error 53: cannot open port device\n"
                      "orivance-kiosk: FSCommand: error 482: printer error\n");
    // Read while the trace is still open, so the records must have reached the file without
    // waiting for it to be closed.
    const std::string traced = folder.read("trace.jsonl");
    EXPECT_EQ(std::count(traced.begin(), traced.end(), '\n'), 6);
}

} // namespace

} // namespace orivance
