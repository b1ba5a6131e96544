// The round trip "SetVariable -> page -> FSCommand" through the real web player, offscreen: a
// fixture presentation answers each variable with a command. p50 and p99 over many trips, with
// the trace on, as on a kiosk that records; no faster than a page may raise commands.

#include "testkit/PlayerRig.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace orivance {

namespace {

using Clock = std::chrono::steady_clock;

// A page may raise 10 commands a second in the long run: the trips keep below that.
constexpr int commandSpacingMs = 110;

const char* echoPage = R"(<!doctype html><body style="background:#234"><script>
  window.addEventListener('kiosk-variable', (e) => kiosk.fscommand('echo', e.detail.value));
  kiosk.fscommand('ready');
</script>)";

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    const int trips = argc > 1 ? std::atoi(argv[1]) : 300;
    const int warmup = 20;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PlayerControlLinux::prepareProcess();
    QApplication app(argc, argv);

    PlayerRig rig;
    PlayerControlLinux& player = rig.player;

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
            QTimer::singleShot(commandSpacingMs, next);
    };
    player.Movie(rig.movie("echo.swf", {{"index.html", echoPage}}));
    app.exec();

    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[size_t(q * (latencies.size() - 1))] / 1000; };
    std::printf("SetVariable -> page -> FSCommand  n=%zu  p50 %.2f ms  p99 %.2f ms  max %.2f ms   "
                "(target p99 < 5 ms)\n",
                latencies.size(), at(0.5), at(0.99), latencies.back() / 1000);
}
