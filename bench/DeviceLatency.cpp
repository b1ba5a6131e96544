// How long a serial code or a card swipe takes from the last byte on the line to the
// presentation's SetVariable: p50 and p99 over many events, on a pseudo-terminal.

#include "adapters/devices/CardReaderControlLinux.h"
#include "adapters/devices/SerialControlLinux.h"
#include "controller/CardReaderBridge.h"
#include "controller/SerialCodeBridge.h"
#include "testkit/Pty.h"
#include "testkit/VariablePlayer.h"
#include "tools/DemoCards.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace orivance {

namespace {

using Clock = std::chrono::steady_clock;

// A player that notes when each variable arrives.
class StampingPlayer : public VariablePlayer {
public:
    void SetVariable(const std::string&, const std::string&) override {
        m_stamp.store(Clock::now().time_since_epoch().count());
        ++m_count;
    }

    std::atomic<Clock::rep> m_stamp{0};
    std::atomic<int> m_count{0};
};

class NoWindow : public Window {
public:
    bool Enabled() const override { return true; }
    void Unload() override {}
};

// Writes each text in turn from another thread and collects the latencies in microseconds.
std::vector<double> measure(const Pty& line, StampingPlayer& player, const std::string& text,
                            int events) {
    std::vector<double> latencies;
    std::thread writer([&] {
        for (int i = 0; i < events; ++i) {
            const int before = player.m_count.load();
            line.write(text);
            const auto sent = Clock::now();
            while (player.m_count.load() == before)
                std::this_thread::yield();
            const auto received = Clock::time_point(Clock::duration(player.m_stamp.load()));
            latencies.push_back(std::chrono::duration<double, std::micro>(received - sent).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit);
    });
    QCoreApplication::exec();
    writer.join();
    return latencies;
}

void report(const char* what, std::vector<double> latencies) {
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[size_t(q * (latencies.size() - 1))]; };
    std::printf("%-14s n=%zu  p50 %7.1f us  p99 %7.1f us  max %7.1f us   (target p99 < 1000 us)\n",
                what, latencies.size(), at(0.5), at(0.99), latencies.back());
}

void measureSerialAndCards(int events) {
    Trace trace("");
    EventDispatch dispatch;

    StampingPlayer serialPlayer;
    Pty serialLine;
    SerialControlLinux port({{1, serialLine.path()}}, dispatch, "MSComm1_OnComm", trace);
    SerialCodeBridge serial(port, serialPlayer);
    port.on_comm = [&] { serial.MSComm1_OnComm(); };
    serial.SetCommPort();
    serial.SetSettings();
    serial.SetRThreshold();
    serial.OpenPort();
    report("serial code", measure(serialLine, serialPlayer, "11", events));

    StampingPlayer cardPlayer;
    NoWindow window;
    Pty cardLine;
    CardReaderControlLinux reader({{"MSR1", "serial:" + cardLine.path()}}, dispatch,
                                  "OPOSMSR1_DataEvent", trace);
    CardReaderBridge cards(reader, cardPlayer, window);
    reader.on_data_event = [&](int32_t status) { cards.OPOSMSR1_DataEvent(status); };
    cards.InitMSR();
    report("card swipe",
           measure(cardLine, cardPlayer, std::string(DemoCards::card1Swipe) + "\r", events));
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int events = argc > 1 ? std::atoi(argv[1]) : 1000;
    try {
        measureSerialAndCards(events);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_device_latency: %s\n", error.what());
        return 1;
    }
}
