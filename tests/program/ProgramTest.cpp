// The whole program: the real orivance-kiosk, offscreen, with a configuration of its own, watched
// through its trace.

#include "tests/linux/support/KioskProcess.h"
#include "tests/linux/support/PackageWriter.h"
#include "tests/linux/support/Pty.h"
#include "tests/linux/support/SwfWriter.h"
#include "tests/linux/support/TempFolder.h"
#include "tools/DemoCards.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace orivance {

namespace {

namespace fs = std::filesystem;

const fs::path builtProgramFolder = KIOSK_PROGRAM_FOLDER;

// A run folder: configuration, sensor port space (a visitor present), trace and receipts; the
// serial port and card reader when given.
struct RunFolder {
    TempFolder folder;

    explicit RunFolder(const std::string& com1 = "", const std::string& msr1 = "") {
        std::string ports(65536, '\0');
        ports[0x8048] = static_cast<char>(143);
        folder.write("ports", ports);
        fs::create_directories(folder.path() / "receipts");
        folder.write("kiosk.conf",
                     "[window]\nmode=fullscreen\n"
                     "[serial]\nCOM1=" +
                         (com1.empty() ? (folder.path() / "no-com1").string() : com1) +
                         "\n[msr]\nMSR1=" + (msr1.empty() ? "" : "serial:" + msr1) +
                         "\n[ports]\ndevice=" + (folder.path() / "ports").string() +
                         "\n[printer]\noutput=pdf:" + (folder.path() / "receipts").string() +
                         "\n[diagnostics]\ntrace=" + (folder.path() / "trace.jsonl").string() +
                         "\n");
    }

    std::string trace() const { return folder.read("trace.jsonl"); }

    // Starts the kiosk of the program folder.
    void start(QProcess& kiosk, const fs::path& programFolder,
               QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) const {
        startKiosk(kiosk, programFolder, folder.path() / "kiosk.conf", channels);
    }

    // A program folder of the built kiosk, the bar code and the Flash emulator, whose town movie is
    // this Flash movie.
    fs::path flashProgram(const std::string& town) const {
        const fs::path program = folder.path() / "program";
        fs::create_directories(program);
        for (const char* file : {"orivance-kiosk", "barcodeimage.bmp"})
            fs::copy_file(builtProgramFolder / file, program / file);
        fs::create_directory_symlink(builtProgramFolder / "ruffle", program / "ruffle");
        std::ofstream(program / "ORtown.swf", std::ios::binary) << town;
        return program;
    }

    // Waits until the trace matches; false after twenty seconds.
    bool waitForTrace(const std::regex& pattern) const {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!std::regex_search(trace(), pattern)) {
            if (elapsed.elapsed() > 20000)
                return false;
            QThread::msleep(20);
        }
        return true;
    }
};

int64_t traceTime(const std::string& trace, const std::regex& record) {
    std::smatch match;
    if (!std::regex_search(trace, match, record))
        return -1;
    return std::stoll(match[1]);
}

TEST(Program, StartsWithTheTownMovieAndHandsItMusicCode2) {
    RunFolder run;
    QProcess kiosk;
    run.start(kiosk, builtProgramFolder);
    // The town asks for the music again once it is on screen.
    EXPECT_TRUE(run.waitForTrace(std::regex(R"("op":"FSCommand","command":"returnmusic")")));
    const std::string trace = run.trace();
    const std::regex startup(R"("op":"Movie","path":"[^"]*\\\\ORtown\.swf"\}\n)"
                             R"(.*"op":"SetVariable","name":"musiccode","value":"2")");
    EXPECT_TRUE(std::regex_search(trace, startup)) << trace;
    kiosk.terminate();
    kiosk.waitForFinished();
}

TEST(Program, AMoviePrintsAReceiptAndExitcodeEndsTheKioskWithinASecond) {
    RunFolder run;
    const fs::path program = run.folder.path() / "program";
    fs::create_directories(program);
    fs::copy_file(builtProgramFolder / "orivance-kiosk", program / "orivance-kiosk");
    writePackage(program / "ORtown.swf", {{"index.html", R"(<!doctype html><script>
      window.addEventListener('kiosk-variable', (e) => {
        if (e.detail.name !== 'musiccode') return;
        kiosk.fscommand('printcode', '1');
        kiosk.fscommand('exitcode', '');
      });
    </script>)"}});
    QProcess kiosk;
    run.start(kiosk, program);
    ASSERT_TRUE(kiosk.waitForFinished(20000));
    const auto ended = std::chrono::steady_clock::now().time_since_epoch();
    EXPECT_EQ(kiosk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kiosk.exitCode(), 0);

    const std::string trace = run.trace();
    const int64_t exitcode = traceTime(
        trace,
        std::regex(R"(\{"t_ns":(\d+),"src":"player","op":"FSCommand","command":"exitcode")"));
    ASSERT_GT(exitcode, 0) << trace;
    EXPECT_LT(std::chrono::nanoseconds(ended).count() - exitcode, 1'000'000'000);
    EXPECT_NE(trace.find(R"("src":"window","op":"unload")"), std::string::npos);
    EXPECT_NE(trace.find(R"("src":"printer","op":"job_end")"), std::string::npos) << trace;
    const auto receipts = fs::directory_iterator(run.folder.path() / "receipts");
    ASSERT_NE(receipts, fs::directory_iterator());
    EXPECT_EQ(receipts->path().extension(), ".pdf");
}

TEST(Program, AFlashMovieHearsMusicCode2AndPrintsACouponAndItsUnknownCommandIsIgnored) {
    RunFolder run;
    // The first frame echoes _root.musiccode in a command the kiosk does not know.
    const fs::path program = run.flashProgram(SwfWriter(640, 480)
                                                  .background({0x1a, 0x3f, 0x73})
                                                  .fscommandWithVariable("echo", "musiccode")
                                                  .showFrame()
                                                  .fscommand("printcode", "3")
                                                  .stop()
                                                  .showFrame()
                                                  .movie(true));
    QProcess kiosk;
    run.start(kiosk, program);
    ASSERT_TRUE(run.waitForTrace(std::regex(R"("src":"printer","op":"job_end")"))) << run.trace();
    const std::string trace = run.trace();
    EXPECT_NE(trace.find(R"("op":"FSCommand","command":"echo","args":"2")"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(R"("op":"FSCommand","command":"printcode","args":"3")"),
              std::string::npos);
    EXPECT_EQ(trace.find(R"("src":"dispatch","op":"error")"), std::string::npos) << trace;
    const auto receipts = fs::directory_iterator(run.folder.path() / "receipts");
    ASSERT_NE(receipts, fs::directory_iterator());
    QProcess text;
    text.start("pdftotext", {QString::fromStdString(receipts->path().string()), "-"});
    ASSERT_TRUE(text.waitForFinished());
    EXPECT_TRUE(text.readAllStandardOutput().contains("This is your coupon"));
    EXPECT_EQ(kiosk.state(), QProcess::Running);
    kiosk.terminate();
    kiosk.waitForFinished();
}

TEST(Program, ADamagedFlashMovieLeavesABlackScreenAndTheKioskHandsCodesOn) {
    Pty com1;
    Pty msr1;
    RunFolder run(com1.path(), msr1.path());
    const std::string movie = SwfWriter(640, 480).background({0, 0, 0xff}).showFrame().movie();
    const fs::path program = run.flashProgram(movie.substr(0, movie.size() / 2));
    QProcess kiosk;
    run.start(kiosk, program, QProcess::SeparateChannels);
    ASSERT_TRUE(run.waitForTrace(std::regex(R"("src":"msr","op":"claim")"))) << run.trace();
    com1.write("11");
    ASSERT_TRUE(run.waitForTrace(std::regex(R"("name":"receive","value":"11")"))) << run.trace();
    msr1.write(std::string(DemoCards::card1Swipe) + "\r");
    ASSERT_TRUE(run.waitForTrace(std::regex(R"("name":"receive","value":"01")"))) << run.trace();
    kiosk.terminate();
    ASSERT_TRUE(kiosk.waitForFinished());
    const std::string log = kiosk.readAllStandardError().toStdString();
    EXPECT_NE(log.find("ORtown.swf is a Flash movie that cannot be played: it is shorter than its "
                       "header says (truncated); the screen stays black"),
              std::string::npos)
        << log;
}

} // namespace

} // namespace orivance
