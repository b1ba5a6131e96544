// The round trip "SetVariable -> page -> FSCommand" through the real web player, offscreen: a
// fixture presentation answers each variable with a command. p50 and p99 over many trips.

#include "platform/linux/WebPlayer.h"
#include "tests/linux/PackageWriter.h"
#include "tests/linux/TempFolder.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class BenchScreen : public Screen {
public:
    int GetSystemMetrics(int index) const override { return index == SM_CXSCREEN ? 1024 : 768; }
    float TwipsPerPixelX() const override { return 15; }
    float TwipsPerPixelY() const override { return 15; }
};

const char* echoPage = R"(<!doctype html><body style="background:#234"><script>
  window.addEventListener('kiosk-variable', (e) => kiosk.fscommand('echo', e.detail.value));
  kiosk.fscommand('ready');
</script>)";

} // namespace

int main(int argc, char** argv) {
    const int trips = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int warmup = 100;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    WebPlayer::prepareProcess();
    QApplication app(argc, argv);

    TempFolder folder;
    writePackage(folder.path() / "echo.swf", {{"index.html", echoPage}});
    QWidget window;
    window.resize(1024, 768);
    const BenchScreen screen;
    const LocalPaths paths({});
    EventDispatch dispatch;
    Trace trace("");
    WebPlayer player(window, screen, paths, dispatch, trace);
    player.Width(1024 * 15);
    player.Height(768 * 15);
    window.show();

    std::vector<double> latencies;
    Clock::time_point sent;
    int trip = 0;
    const auto next = [&] {
        sent = Clock::now();
        player.SetVariable("receive", std::to_string(trip));
    };
    player.on_fs_command = [&](const std::string& command, const std::string& args) {
        if (command == "ready") {
            next();
            return;
        }
        if (command != "echo" || args != std::to_string(trip))
            return;
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
        if (trip++ >= warmup)
            latencies.push_back(us);
        if (trip == warmup + trips)
            app.quit();
        else
            QTimer::singleShot(1, next);
    };
    player.Movie((folder.path() / "echo.swf").string());
    app.exec();

    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[size_t(q * (latencies.size() - 1))] / 1000; };
    std::printf("SetVariable -> page -> FSCommand  n=%zu  p50 %.2f ms  p99 %.2f ms  max %.2f ms   "
                "(target p99 < 5 ms)\n",
                latencies.size(), at(0.5), at(0.99), latencies.back() / 1000);
}
