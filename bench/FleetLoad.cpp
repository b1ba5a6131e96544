// Status and event load of a fleet against one Mosquitto on loopback:
//
//   bench_fleet_load [KIOSKS] [EVENTS_PER_KIOSK_PER_S] [SECONDS]    (default 200 5 20)
//
// Each simulated kiosk is an MQTT connection of its own, as a kiosk's link is: a retained QoS 1
// status once a second and QoS 1 events of the kiosk's size, under its own topics, with its last
// will. One operator connection takes everything. Reported: messages a second into the broker
// and out to the operator, and the broker's CPU (one core = 100 %) and memory.

#include "adapters/fleet/MqttClient.h"
#include "bench/BenchBroker.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orivance {

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time in clock ticks. The command name in the second field may itself contain
// spaces or parentheses, so the split starts after the last ')'. The first value is then field 3,
// which makes indices 11 and 12 fields 14 and 15, utime and stime.
long brokerTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), {}};
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    return std::atol(values[11].c_str()) + std::atol(values[12].c_str());
}

// atol() skips the blanks after the six characters of "VmRSS:" and stops at the unit. If the
// process is gone, the file has no such line and the result is 0.
long brokerRssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:"))
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

const char* status =
    R"({"movie":"ORtown.swf","visitor":true,"serial":"open",)"
    R"("card_reader":"armed","sensor":"ok","printer":"ok","receipts":{"1":4,"2":0,"3":1,)"
    R"("4":0,"5":2,"error":0},"events_dropped":0,"version":"0.1",)"
    R"("showing":{"file":"ORtown.swf","copy":"program"},"started":"2026-12-18T10:00:00Z",)"
    R"("changed":"2026-12-18T10:00:00Z","seen":"2026-12-18T10:00:00Z"})";
const char* event = R"({"type":"receipt","code":"1","ok":true,"time":"2026-12-18T10:00:00Z"})";

} // namespace

} // namespace orivance

using namespace orivance;

static int measureLoad(int argc, char** argv) {
    const int kiosks = argc > 1 ? std::atoi(argv[1]) : 200;
    const int eventsPerSecond = argc > 2 ? std::atoi(argv[2]) : 5;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
    // Declared before the clients and so destroyed after them: they close while their broker is
    // still running.
    BenchBroker broker;

    // Atomic because the callback counts while this thread sleeps and reads.
    std::atomic<long> received{0};
    MqttClient operatorSide({"127.0.0.1", broker.port(), false, {}, "operator", {}, {}, {}});
    std::atomic<bool> operatorReady{false};
    // Subscribes at each connection, so a reconnected operator would get its topics again. The
    // flag rises only after the subscribe call, and allConnected() waits for it.
    operatorSide.on_connection = [&](bool connected, const std::string&) {
        if (connected)
            operatorSide.subscribe("orivance/kiosks/#");
        operatorReady = connected;
    };
    operatorSide.on_message = [&](const std::string&, std::string_view, bool) { ++received; };
    operatorSide.start();

    std::vector<std::unique_ptr<MqttClient>> fleet;
    std::vector<std::string> topics;
    for (int i = 0; i < kiosks; ++i) {
        const std::string topic = "orivance/kiosks/k" + std::to_string(i) + "/";
        topics.push_back(topic);
        // Each client needs an id of its own, k0, k1 and so on, because an MQTT broker drops a
        // connection when another arrives with the same id.
        fleet.push_back(std::make_unique<MqttClient>(
            MqttClient::Options{"127.0.0.1",
                                broker.port(),
                                false,
                                {},
                                "k" + std::to_string(i),
                                {},
                                {},
                                MqttClient::Will{topic + "online", "false"}}));
        fleet.back()->start();
    }
    const auto connectDeadline = Clock::now() + std::chrono::seconds(30);
    const auto allConnected = [&] {
        for (const auto& kiosk : fleet) {
            if (!kiosk->connected())
                return false;
        }
        return operatorReady.load();
    };
    while (!allConnected() && Clock::now() < connectDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked once more, since the loop also ends at the deadline.
    if (!allConnected()) {
        std::fprintf(stderr, "not every kiosk connected within 30 s\n");
        return 1;
    }
    // Being connected does not mean that the broker has already acted on the operator's
    // subscription; the pause gives it time, so that the first messages are not missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Ticks of 1/eventsPerSecond s: an event from every kiosk each tick, a status each second.
    const int ticksPerSecond = std::max(1, eventsPerSecond);
    // With 5 events a second a tick is 200,000 us. With 0 there is still one tick a second, for
    // the statuses alone.
    const auto tick = std::chrono::microseconds(1'000'000 / ticksPerSecond);
    long sent = 0, refused = 0;
    const long ticksBefore = brokerTicks(broker.pid());
    // What has already arrived, such as messages from the connecting phase, is left out of the
    // rates.
    const long receivedBefore = received;
    const auto start = Clock::now();
    // The defaults give 20 * 5 = 100 ticks: 200 kiosks send 20,000 events and, at every fifth
    // tick, 4,000 statuses in all.
    for (int t = 0; t < seconds * ticksPerSecond; ++t) {
        for (int i = 0; i < kiosks; ++i) {
            if (eventsPerSecond > 0) {
                const bool ok = fleet[i]->publish(topics[i] + "events", event, false);
                sent += ok;
                refused += !ok;
            }
            if (t % ticksPerSecond == 0) {
                const bool ok = fleet[i]->publish(topics[i] + "status", status, true);
                sent += ok;
                refused += !ok;
            }
        }
        // Waits for a time counted from the start, not for a fixed pause, so a slow tick does not
        // push back the later ones; when late, it returns at once and the load catches up.
        std::this_thread::sleep_until(start + tick * (t + 1));
    }
    // What is still on its way arrives within a moment.
    const long expected = receivedBefore + sent;
    // Only messages the client accepted are waited for; refused ones are not in the expected
    // number.
    const auto drainDeadline = Clock::now() + std::chrono::seconds(10);
    while (received < expected && Clock::now() < drainDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Includes the wait for the last arrivals, so the rates and the CPU share are averages over
    // sending and draining together.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Ticks divided by ticks per second are CPU seconds: at 100 ticks a second, 500 ticks are 5 s,
    // which over 20 s is 25 % of a core.
    const double cpu =
        100.0 * double(brokerTicks(broker.pid()) - ticksBefore) / sysconf(_SC_CLK_TCK) / elapsed;
    std::printf("%d kiosks, %d events/s each + 1 status/s, %d s\n", kiosks, eventsPerSecond,
                seconds);
    std::printf("in:  %.0f messages/s (%ld sent, %ld refused by the client)\n", sent / elapsed,
                sent, refused);
    std::printf("out: %.0f messages/s to the operator (%ld of %ld arrived)\n",
                (received - receivedBefore) / elapsed, long(received - receivedBefore), sent);
    std::printf("broker: %.1f %% of a core, %ld KiB resident\n", cpu, brokerRssKiB(broker.pid()));
    // The run fails if accepted messages are still outstanding after the drain.
    return received >= expected ? 0 : 1;
}

int main(int argc, char** argv) {
    try {
        return measureLoad(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_fleet_load: %s\n", error.what());
        return 1;
    }
}
