// The whole program: the real orivance-kiosk, offscreen, with a configuration of its own, watched
// through its trace.

#include "tests/linux/support/KioskProcess.h"
#include "tests/linux/support/PackageWriter.h"
#include "tests/linux/support/TempFolder.h"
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

namespace orivance {

namespace {

namespace fs = std::filesystem;

const fs::path builtProgramFolder = KIOSK_PROGRAM_FOLDER;

// A run folder of its own: configuration, sensor port space (a visitor present), trace and
// receipts.
struct KioskRun {
    TempFolder folder;
    // Built from folder.path(), so folder has to be declared first. Members are destroyed in
    // reverse order, so folder also outlives this one.
    RunFolder files{folder.path()};

    KioskRun() {
        files.writePorts();
        files.writeConfig("fullscreen");
    }

    std::string trace() const { return folder.read("trace.jsonl"); }

    // Starts the kiosk of the program folder.
    void start(QProcess& kiosk, const fs::path& programFolder) const {
        startKiosk(kiosk, programFolder, files.config());
    }

    // Waits until the trace matches; false after twenty seconds.
    bool waitForTrace(const std::regex& pattern) const {
        // The whole trace is searched on each pass, so a record written before the wait began
        // counts too, and a match already there returns without sleeping.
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
    // Declared before the process so that it is destroyed after it: the kiosk's folder is still
    // there while QProcess shuts the program down.
    KioskRun run;
    QProcess kiosk;
    run.start(kiosk, builtProgramFolder);
    // The town asks for the music again once it is on screen.
    EXPECT_TRUE(run.waitForTrace(std::regex(R"("op":"FSCommand","command":"returnmusic")")));
    const std::string trace = run.trace();
    // A dot does not match a newline here, so the musiccode record has to stand on the line
    // straight after the Movie record. The four backslashes match two in the trace, which is one
    // backslash of the path as JSON escapes it.
    const std::regex startup(R"("op":"Movie","path":"[^"]*\\\\ORtown\.swf"\}\n)"
                             R"(.*"op":"SetVariable","name":"musiccode","value":"2")");
    EXPECT_TRUE(std::regex_search(trace, startup)) << trace;
    kiosk.terminate();
    kiosk.waitForFinished();
}

TEST(Program, AMoviePrintsAReceiptAndExitcodeEndsTheKioskWithinASecond) {
    KioskRun run;
    // The program is copied into the run's folder so that the test can put its own ORtown.swf
    // beside it and leave builtProgramFolder as it is.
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
    // Read straight after the wait, so that the checks below do not add to the measured time.
    const auto ended = std::chrono::steady_clock::now().time_since_epoch();
    EXPECT_EQ(kiosk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kiosk.exitCode(), 0);

    const std::string trace = run.trace();
    // A missing record gives -1, which the next check rejects before the subtraction can use it.
    // With exitcode at 5'000'000'000 and the end at 5'400'000'000 the difference is 400'000'000
    // ns, within the second allowed.
    const int64_t exitcode = traceTime(
        trace,
        std::regex(R"(\{"t_ns":(\d+),"src":"player","op":"FSCommand","command":"exitcode")"));
    ASSERT_GT(exitcode, 0) << trace;
    EXPECT_LT(std::chrono::nanoseconds(ended).count() - exitcode, 1'000'000'000);
    EXPECT_NE(trace.find(R"("src":"window","op":"unload")"), std::string::npos);
    EXPECT_NE(trace.find(R"("src":"printer","op":"job_end")"), std::string::npos) << trace;
    const auto receipts = fs::directory_iterator(run.files.receipts());
    // A default-constructed iterator is the end, so this stops the test on an empty folder before
    // the next line dereferences it.
    ASSERT_NE(receipts, fs::directory_iterator());
    EXPECT_EQ(receipts->path().extension(), ".pdf");
}

} // namespace

} // namespace orivance
