// A typical visit, end to end: the real orivance-kiosk, offscreen, against orivance-devsim in
// script mode, with small presentations that react as the real ones would. It takes a real minute:
// the attract movie comes a minute after the visitor leaves.

#include "testkit/PackageWriter.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/KioskProcess.h"
#include "tools/DemoCards.h"
#include "tools/RunFolder.h"

#include <QProcess>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace orivance {

namespace {

namespace fs = std::filesystem;

const fs::path builtProgramFolder = KIOSK_PROGRAM_FOLDER;

// The trace's records of one kind, with their times in seconds.
std::vector<std::pair<double, std::string>> records(const std::string& trace,
                                                    const std::string& pattern) {
    std::vector<std::pair<double, std::string>> found;
    const std::regex line(R"(\{"t_ns":(\d+),.*)" + pattern + ".*");
    for (std::sregex_iterator it(trace.begin(), trace.end(), line), end; it != end; ++it)
        found.emplace_back(std::stoll((*it)[1]) / 1e9, it->str());
    return found;
}

TEST(Visit, FromCardSwipeToReceiptToAttractMovieAndBack) {
    TempFolder run;
    const fs::path program = run.path() / "program";
    fs::create_directories(program);
    for (const char* file : {"orivance-kiosk", "barcodeimage.bmp"})
        fs::copy_file(builtProgramFolder / file, program / file);
    // The town prints a coupon for the first demonstration card and ends the kiosk on "12".
    writePackage(program / "ORtown.swf", {{"index.html", R"(<!doctype html><script>
      window.addEventListener('kiosk-variable', (e) => {
        const { name, value } = e.detail;
        if (name === 'receive' && value === '01') kiosk.fscommand('printcode', '3');
        if (name === 'receive' && value === '12') kiosk.fscommand('exitcode', '');
      });
    </script>)"}});
    writePackage(program / "intro.swf", {{"index.html", "<!doctype html><p>Step closer</p>"}});

    const RunFolder devices{run.path() / "devices"};
    run.write("visit.txt", R"(# the kiosk starts with a visitor present
wait-for trace "name":"musiccode","value":"2"
swipe card1
wait-for receipts 1
visitor leaves
timeout 75
wait-for trace intro.swf
timeout 10
visitor arrives
wait-for trace 2 ORtown.swf
wait 500
serial 12
wait 3000
)");

    QProcess devsim;
    devsim.setProcessChannelMode(QProcess::ForwardedChannels);
    devsim.start(QString::fromStdString((builtProgramFolder / "orivance-devsim").string()),
                 {"--dir", QString::fromStdString(devices.folder.string()), "--kiosk-config",
                  "fullscreen", "--script",
                  QString::fromStdString((run.path() / "visit.txt").string())});
    ASSERT_TRUE(devsim.waitForStarted());
    while (!fs::exists(devices.config()))
        devsim.waitForFinished(20);

    QProcess kiosk;
    startKiosk(kiosk, program, devices.config());

    EXPECT_TRUE(devsim.waitForFinished(120000));
    EXPECT_EQ(devsim.exitCode(), 0) << "a step of the visit did not happen in time";
    ASSERT_TRUE(kiosk.waitForFinished(5000)) << "exitcode did not end the kiosk";
    EXPECT_EQ(kiosk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kiosk.exitCode(), 0);

    std::ifstream in(devices.trace());
    const std::string trace{std::istreambuf_iterator<char>(in), {}};
    const auto movies = records(trace, R"("op":"Movie","path":"[^"]+)");
    ASSERT_EQ(movies.size(), 3u) << trace; // town, attract, town
    EXPECT_NE(movies[0].second.find("ORtown.swf"), std::string::npos);
    EXPECT_NE(movies[1].second.find("intro.swf"), std::string::npos);
    EXPECT_NE(movies[2].second.find("ORtown.swf"), std::string::npos);
    // Each load is followed by the music code.
    const auto music = records(trace, R"("op":"SetVariable","name":"musiccode","value":"2")");
    ASSERT_GE(music.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT(music[i].first, movies[i].first);

    const auto card = records(trace, R"("name":"receive","value":"01")");
    const auto printed = records(trace, R"("op":"job_end")");
    ASSERT_EQ(card.size(), 1u);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_LT(card[0].first, printed[0].first);
    EXPECT_LT(printed[0].first, movies[1].first);
    EXPECT_EQ(std::distance(fs::directory_iterator(devices.receipts()), fs::directory_iterator()),
              1);

    // The attract movie a minute after the first poll that saw the kiosk empty.
    const auto empty = records(trace, R"("op":"read","value":175)");
    ASSERT_FALSE(empty.empty());
    EXPECT_NEAR(movies[1].first - empty[0].first, 60.0, 1.0);
    EXPECT_NE(trace.find(R"("command":"exitcode")"), std::string::npos);
    EXPECT_EQ(trace.find(DemoCards::card1Account), std::string::npos) << "no card data";
}

} // namespace

} // namespace orivance
