// The whole program: the real orivance-kiosk, offscreen, with a configuration of its own, watched
// through its trace.

#include "testkit/PackageWriter.h"
#include "testkit/Patience.h"
#include "testkit/Pty.h"
#include "testkit/SwfWriter.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/KioskProcess.h"
#include "tests/adapters/support/KioskRun.h"
#include "tools/DemoCards.h"
#include "tools/RunFolder.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>

namespace orivance {

namespace {

namespace fs = std::filesystem;

// Gives the number captured by the first record that matches, or -1 when none does, so a caller
// has to rule out -1 before doing sums with it. The pattern needs one group of digits: a record
// starting {"t_ns":1234, yields 1234.
int64_t traceTime(const std::string& trace, const std::regex& record) {
    std::smatch match;
    if (!std::regex_search(trace, match, record))
        return -1;
    return std::stoll(match[1]);
}

TEST(Program, StartsWithTheTownMovieAndHandsItMusicCode2) {
    KioskRun run;
    QProcess kiosk;
    run.start(kiosk, builtProgramFolder);
    // The town asks for the music again once it is on screen.
    EXPECT_TRUE(run.waitForTrace(std::regex(R"("op":"FSCommand","command":"returnmusic")")));
    // One snapshot serves the checks below; records written after this read are not in it.
    const std::string trace = run.trace();
    // COM1 is missing: start-up went on past it, and said so once.
    for (const std::string step : {"MSComm1.PortOpen"}) {
        const std::regex skipped(R"("src":"dispatch","op":"error","handler":"Form_Load: )" + step +
                                 R"(","message":"error \d+: [^"]+")");
        // The distance between the two iterators is the number of matches, so both silence about
        // the missing port and a repeated complaint fail here.
        EXPECT_EQ(std::distance(std::sregex_iterator(trace.begin(), trace.end(), skipped),
                                std::sregex_iterator()),
                  1)
            << step << "\n"
            << trace;
    }
    // The four backslashes match two in the trace, which is one path separator escaped for JSON.
    // As "." does not match a line end, the musiccode record has to be the line directly after the
    // Movie record.
    const std::regex startup(R"("op":"Movie","path":"[^"]*\\\\ORtown\.swf"\}\n)"
                             R"(.*"op":"SetVariable","name":"musiccode","value":"2")");
    EXPECT_TRUE(std::regex_search(trace, startup)) << trace;
    // terminate() sends SIGTERM, and the wait lets the kiosk go before its QProcess is destroyed,
    // which would otherwise kill it.
    kiosk.terminate();
    kiosk.waitForFinished();
}

TEST(Program, AMoviePrintsAReceiptAndExitcodeEndsTheKioskWithinASecond) {
    KioskRun run;
    const fs::path program = run.folder.path() / "program";
    fs::create_directories(program);
    // The program gets a folder of its own so that the ORtown.swf beside it is the one written by
    // this test.
    fs::copy_file(builtProgramFolder / "orivance-kiosk", program / "orivance-kiosk");
    // Despite its .swf name the movie is a package with an HTML page. The page acts on musiccode
    // alone and asks for the receipt before the exit, so the print job is already under way when
    // the kiosk is told to end.
    writePackage(program / "ORtown.swf", {{"index.html", R"(<!doctype html><script>
      window.addEventListener('kiosk-variable', (e) => {
        if (e.detail.name !== 'musiccode') return;
        kiosk.fscommand('printcode', '1');
        kiosk.fscommand('exitcode', '');
      });
    </script>)"}});
    QProcess kiosk;
    run.start(kiosk, program);
    ASSERT_TRUE(kiosk.waitForFinished(static_cast<int>(patience.count())));
    // Taken straight after the wait, because every step in between would count as shutdown time.
    // The comparison needs t_ns to come from the same steady clock.
    const auto ended = std::chrono::steady_clock::now().time_since_epoch();
    EXPECT_EQ(kiosk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kiosk.exitCode(), 0);

    const std::string trace = run.trace();
    // The pattern spells out the order of the fields, t_ns first and command last, so a change in
    // the trace layout shows up as -1.
    const int64_t exitcode = traceTime(
        trace, std::regex(R"(\{"t_ns":(\d+),"time":"[^"]*","src":"player","op":"FSCommand",)"
                          R"("command":"exitcode")"));
    // Without this stop, a missing record would enter the subtraction as -1 and look like a very
    // slow shutdown.
    ASSERT_GT(exitcode, 0) << trace;
    // Both times are in nanoseconds: an exitcode at 5,000,000,000 and an end at 5,400,000,000
    // differ by 400,000,000, which is within the second.
    EXPECT_LT(std::chrono::nanoseconds(ended).count() - exitcode, 1'000'000'000);
    EXPECT_NE(trace.find(R"("src":"window","op":"unload")"), std::string::npos);
    // The exit command follows printcode at once, so this record shows that the job was finished
    // and not dropped.
    EXPECT_NE(trace.find(R"("src":"printer","op":"job_end")"), std::string::npos) << trace;
    const auto receipts = fs::directory_iterator(run.files.receipts());
    // A default-made directory_iterator is the end position. Being equal to it means an empty
    // folder, and reading the path below would then be undefined.
    ASSERT_NE(receipts, fs::directory_iterator());
    EXPECT_EQ(receipts->path().extension(), ".pdf");
}

// A FIFO as the trace file and as the port device: open() would wait for its other end for ever,
// at start-up and at the first poll. The kiosk runs on without them and still ends on SIGTERM.
TEST(Program, FifosAsTraceOrPortDeviceDoNotFreezeTheKiosk) {
    TempFolder folder;
    for (const char* fifo : {"trace.fifo", "ports.fifo"})
        ASSERT_EQ(::mkfifo((folder.path() / fifo).c_str(), 0600), 0);
    // COM1 names a path that does not exist, so no real port is touched. Nothing reads the trace
    // FIFO, which leaves the state of the process as the only evidence.
    folder.write("kiosk.conf",
                 "[serial]\nCOM1=" + (folder.path() / "no-com1").string() +
                     "\n[ports]\ndevice=" + (folder.path() / "ports.fifo").string() +
                     "\n[printer]\noutput=pdf:" + folder.path().string() +
                     "\n[diagnostics]\ntrace=" + (folder.path() / "trace.fifo").string() + "\n");
    QProcess kiosk;
    startKiosk(kiosk, builtProgramFolder, folder.path() / "kiosk.conf");
    // Past start-up and several polls of the sensor.
    EXPECT_FALSE(kiosk.waitForFinished(3000)) << "the kiosk ended by itself";
    kiosk.terminate();
    ASSERT_TRUE(kiosk.waitForFinished(10000)) << "the kiosk did not answer SIGTERM";
    // A process killed by an unhandled SIGTERM is reported as CrashExit, so NormalExit shows that
    // the kiosk caught the signal and left by itself.
    EXPECT_EQ(kiosk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kiosk.exitCode(), 0);
}

// A configuration that cannot be read whole stops the kiosk at once, naming the file and the line;
// so does one the kiosk cannot work with.
TEST(Program, AConfigurationThatCannotBeReadWholeStopsTheKioskAtStart) {
    TempFolder folder;
    fs::create_directory(folder.path() / "folder.conf");
    // The open quote stands on the fourth line, after [window], mode and [shop], hence the
    // quote.conf:4 expected below. The lines after it are well formed and must not be blamed.
    folder.write("quote.conf", "[window]\nmode=fullscreen\n[shop]\nhost=\"open\n[serial]\n"
                               "COM1=/dev/null\n");
    // This file and the next are sound in form; only the value is one the kiosk does not know.
    folder.write("printer.conf", "[printer]\noutput=paper\n");
    folder.write("window.conf", "[window]\nmode=tiny\n");
    struct Case {
        std::string file;
        std::string message;
    };
    // The messages are fragments searched for in the log, so the temporary folder in front of a
    // file name does not matter.
    for (const Case& c : std::vector<Case>{
             {"quote.conf", "quote.conf:4: a quote that is not closed on its line"},
             {"folder.conf", "folder.conf cannot be read: a directory, not a regular file"},
             {"printer.conf", "[printer] output: \"paper\" is none of default"},
             {"window.conf", "[window] mode: \"tiny\" is neither fullscreen nor window"}}) {
        QProcess kiosk;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("ORIVANCE_KIOSK_CONFIG",
                           QString::fromStdString((folder.path() / c.file).string()));
        kiosk.setProcessEnvironment(environment);
        kiosk.start(QString::fromStdString((builtProgramFolder / "orivance-kiosk").string()), {});
        ASSERT_TRUE(kiosk.waitForFinished(static_cast<int>(patience.count()))) << c.file;
        EXPECT_EQ(kiosk.exitCode(), 2) << c.file;
        const std::string logged = kiosk.readAllStandardError().toStdString();
        EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
    }
}

TEST(Program, AFlashMovieHearsMusicCode2AndPrintsACouponAndItsUnknownCommandIsIgnored) {
    KioskRun run;
    // The first frame echoes _root.musiccode in a command the kiosk does not know.
    const fs::path program = run.flashProgram(SwfWriter(640, 480)
                                                  .background({0x1a, 0x3f, 0x73})
                                                  .fscommandWithVariable("echo", "musiccode")
                                                  .showFrame()
                                                  .fscommand("printcode", "3")
                                                  .stop()
                                                  .showFrame()
                                                  .movie(SwfWriter::Packing::zlib));
    QProcess kiosk;
    run.start(kiosk, program);
    // The end of the job is the last event needed: both commands are in the trace by then, and the
    // receipt can be read.
    ASSERT_TRUE(run.waitForTrace(std::regex(R"("src":"printer","op":"job_end")"))) << run.trace();
    const std::string trace = run.trace();
    EXPECT_NE(trace.find(R"("op":"FSCommand","command":"echo","args":"2")"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(R"("op":"FSCommand","command":"printcode","args":"3")"),
              std::string::npos);
    // An unknown command has to pass without an error record from the command handler.
    EXPECT_EQ(trace.find(R"("op":"error","handler":"ShockwaveFlash1_FSCommand")"),
              std::string::npos)
        << trace;
    const auto receipts = fs::directory_iterator(run.folder.path() / "receipts");
    ASSERT_NE(receipts, fs::directory_iterator());
    QProcess text;
    // The "-" sends the text to standard output. pdftotext has to be installed; if it cannot
    // start, the wait below returns false and the test fails.
    text.start("pdftotext", {QString::fromStdString(receipts->path().string()), "-"});
    ASSERT_TRUE(text.waitForFinished());
    EXPECT_TRUE(text.readAllStandardOutput().contains("This is your coupon"));
    EXPECT_EQ(kiosk.state(), QProcess::Running);
    kiosk.terminate();
    kiosk.waitForFinished();
}

TEST(Program, ADamagedFlashMovieLeavesABlackScreenAndTheKioskHandsCodesOn) {
    // Both pseudo-terminals are declared before the kiosk and so outlive it.
    Pty com1;
    Pty msr1;
    KioskRun run;
    // The configured device paths become links to the pseudo-terminals, which has to happen before
    // the kiosk starts and opens them.
    fs::create_symlink(com1.path(), run.files.com1());
    fs::create_symlink(msr1.path(), run.files.msr1());
    // The header keeps the full length while half of the bytes are cut off: a movie of 200 bytes
    // would still claim 200 but hold 100.
    const std::string movie = SwfWriter(640, 480).background({0, 0, 0xff}).showFrame().movie();
    const fs::path program = run.flashProgram(movie.substr(0, movie.size() / 2));
    QProcess kiosk;
    // With merged channels the log would arrive on standard output, and the read of standard error
    // at the end would find nothing.
    run.start(kiosk, program, QProcess::SeparateChannels);
    // The claim record says that the card reader has been taken; input sent earlier might go
    // unread.
    ASSERT_TRUE(run.waitForTrace(std::regex(R"("src":"msr","op":"claim")"))) << run.trace();
    com1.write("11");
    ASSERT_TRUE(run.waitForTrace(std::regex(R"("name":"receive","value":"11")"))) << run.trace();
    // The carriage return ends the swipe. The code 01 it leads to differs from the 11 sent over
    // COM1, so the two waits cannot be satisfied by the same record.
    msr1.write(std::string(DemoCards::card1Swipe) + "\r");
    ASSERT_TRUE(run.waitForTrace(std::regex(R"("name":"receive","value":"01")"))) << run.trace();
    kiosk.terminate();
    ASSERT_TRUE(kiosk.waitForFinished());
    // Read after the kiosk has ended, so the log is complete.
    const std::string log = kiosk.readAllStandardError().toStdString();
    EXPECT_NE(log.find("ORtown.swf is a Flash movie that cannot be played: it is shorter than its "
                       "header says (truncated); the screen stays black"),
              std::string::npos)
        << log;
}

} // namespace

} // namespace orivance
