// How long a serial code or a card swipe takes from the last byte on the line to the
// presentation's SetVariable: p50 and p99 over many events, on a pseudo-terminal; and serial codes
// again while the presence poll reads from a port reader that has stalled.

#include "adapters/core/FileDescriptor.h"
#include "adapters/devices/CardReaderControlLinux.h"
#include "adapters/devices/PortIOReaderClient.h"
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
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orivance {

namespace {

using Clock = std::chrono::steady_clock;

// A player that notes when each variable arrives.
class StampingPlayer : public VariablePlayer {
public:
    // The stamp is stored before the count rises: measure() waits for the count and then reads the
    // stamp, which must already belong to that event.
    void SetVariable(const std::string&, const std::string&) override {
        m_stamp.store(Clock::now().time_since_epoch().count());
        ++m_count;
    }

    std::atomic<Clock::rep> m_stamp{0};
    std::atomic<int> m_count{0};
};

// Stands in for the window that CardReaderBridge takes: it is enabled at every call and ignores
// Unload.
class NoWindow : public Window {
public:
    bool Enabled() const override { return true; }
    void Unload() override {}
};

// Writes each text in turn from another thread and collects the latencies in microseconds.
std::vector<double> measure(const Pty& line, StampingPlayer& player, const std::string& text,
                            int events,
                            std::chrono::milliseconds gap = std::chrono::milliseconds(1)) {
    // Filled by the writer thread alone and read here only after join(), so it needs no lock.
    std::vector<double> latencies;
    std::thread writer([&] {
        for (int i = 0; i < events; ++i) {
            // Read before the write: a variable that arrived between the write and a later reading
            // would already be counted, and the loop below would wait for ever.
            const int before = player.m_count.load();
            line.write(text);
            // The clock starts when the write has returned, so the cost of the call itself is left
            // out.
            const auto sent = Clock::now();
            while (player.m_count.load() == before)
                std::this_thread::yield();
            const auto received = Clock::time_point(Clock::duration(player.m_stamp.load()));
            latencies.push_back(std::chrono::duration<double, std::micro>(received - sent).count());
            std::this_thread::sleep_for(gap);
        }
        // The call is queued to the application's thread, where it ends the exec() below; quitting
        // has to happen on the loop's side, not on the writer's.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit);
    });
    QCoreApplication::exec();
    writer.join();
    return latencies;
}

void report(const char* what, std::vector<double> latencies) {
    std::sort(latencies.begin(), latencies.end());
    // Takes the value at the rank rounded down, without interpolation: of 1000 sorted latencies
    // p99 is index 0.99 * 999 = 989.01, so 989, the 990th smallest. The list must not be empty.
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
    // Connected before OpenPort(), so that the first code from the line already finds its handler.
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
    // Set before InitMSR() for the same reason as the serial handler above.
    reader.on_data_event = [&](int32_t status) { cards.OPOSMSR1_DataEvent(status); };
    cards.InitMSR();
    report("card swipe",
           measure(cardLine, cardPlayer, std::string(DemoCards::card1Swipe) + "\r", events));
}

// The presence poll every 500 ms against a reader that takes connections and requests and never
// answers, as a reader stuck in its read does; serial codes every 10 ms meanwhile.
void measureSerialWhileThePortReaderStalls(int events) {
    Trace trace("");
    EventDispatch dispatch;
    // The process id keeps two runs at the same time from binding the same path.
    const std::string path = "/tmp/bench-stalled-reader-" + std::to_string(::getpid()) + ".sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() writes no terminating zero; the zeroed address and the byte held back here provide
    // it.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // Nothing ever calls accept() on this socket: the kernel completes connections into the
    // backlog and buffers their requests, so a client can connect and send but gets no answer.
    const FileDescriptor stalled(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (::bind(stalled.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(stalled.get(), 64) != 0)
        throw std::runtime_error("cannot listen at " + path);
    PortIOReaderClient ports(path, trace);
    std::vector<double> holds;
    QTimer poll;
    // The timer fires in the event loop that measure() runs, so whatever time Inport() blocks is
    // time in which that loop serves nothing else. The cast keeps the 16 bits of the address:
    // 0x8048 is 32840, as int16_t -32696.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto before = Clock::now();
        dispatch.Run("Timer1_Timer", [&] { ports.Inport(static_cast<int16_t>(0x8048)); });
        holds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    });
    // In place before any poll can fire, since the loop does not run until measure().
    dispatch.on_error = [](const std::string&, const std::string&) {};
    poll.start(500);

    StampingPlayer player;
    Pty line;
    SerialControlLinux port({{1, line.path()}}, dispatch, "MSComm1_OnComm", trace);
    SerialCodeBridge serial(port, player);
    port.on_comm = [&] { serial.MSComm1_OnComm(); };
    serial.SetCommPort();
    serial.SetSettings();
    serial.SetRThreshold();
    serial.OpenPort();
    report("serial, stalled reader",
           measure(line, player, "11", events, std::chrono::milliseconds(10)));
    ::unlink(path.c_str());
    // A short run can end before the first poll at 500 ms: 20 codes with gaps of 10 ms take little
    // more than 200 ms.
    if (holds.empty())
        return;
    // The first hold stands apart because only it may include the timeout. With a single poll
    // there are no later ones, and 0.0 is printed instead of the maximum of an empty range.
    std::printf("stalled reader: %zu polls, first held %.1f ms, the later ones at most %.2f ms "
                "(target: one wait of %d ms, then none)\n",
                holds.size(), holds.front(),
                holds.size() > 1 ? *std::max_element(holds.begin() + 1, holds.end()) : 0.0,
                PortIOReaderClient::timeoutMs);
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    // Must exist before the measurements, which run its event loop and reach it through
    // instance().
    QCoreApplication app(argc, argv);
    const int events = argc > 1 ? std::atoi(argv[1]) : 1000;
    try {
        measureSerialAndCards(events);
        measureSerialWhileThePortReaderStalls(events);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_device_latency: %s\n", error.what());
        return 1;
    }
}
