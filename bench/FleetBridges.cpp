// A chain past one broker, on loopback: three site brokers, each with 1,000 light simulated
// kiosks (testkit/fleet-sim), bridged to one central broker with the topics of
// tools/fleet/mosquitto-bridge.conf, each bridge through a relay that can cut its link.
//
//   bench_fleet_bridges [KIOSKS_PER_SITE] [SECONDS]      (default 1000 30)
//
// Reported: how long until an operator's subscriber at the centre has every kiosk's status and
// presence; what `orivance-fleet status` at the centre lists; messages a second into the central
// broker and its CPU (one core = 100 %) while every kiosk sends its status every 5 s; then one
// site's link cut, a fleet-wide wish made and that site's kiosks changing their statuses
// meanwhile, and the link restored: how long until the centre has the new statuses and the
// site's kiosks have the wish.

#include "adapters/fleet/MqttClient.h"
#include "bench/BenchBroker.h"
#include "bench/LinkCutter.h"
#include "testkit/SimulatedFleet.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace orivance {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int sites = 3;

long processTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), {}};
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    return std::atol(values[11].c_str()) + std::atol(values[12].c_str());
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The documented bridge's topic lines.
std::string bridgeTopics() {
    std::ifstream in(std::string(KIOSK_SOURCE_FOLDER) + "/tools/fleet/mosquitto-bridge.conf");
    std::string line, topics;
    while (std::getline(in, line)) {
        if (line.starts_with("topic "))
            topics += line + "\n";
    }
    return topics;
}

// What the operators see at the centre: each kiosk's presence and the phase of its last status.
class CentralView {
public:
    explicit CentralView(int port)
        : m_client({"127.0.0.1", port, false, {}, "operator-view", {}, {}, std::nullopt}) {
        m_client.on_connection = [this](bool connected, const std::string&) {
            if (connected) {
                m_client.subscribe("orivance/kiosks/+/status");
                m_client.subscribe("orivance/kiosks/+/online");
            }
        };
        m_client.on_message = [this](const std::string& topic, std::string_view payload, bool) {
            const std::lock_guard lock(m_mutex);
            ++m_messages;
            const auto slash = topic.rfind('/');
            const std::string id = topic.substr(16, slash - 16);
            if (topic.ends_with("/online"))
                m_kiosks[id].online = payload == "true";
            else
                m_kiosks[id].phase =
                    QJsonDocument::fromJson(QByteArray(payload.data(), qsizetype(payload.size())))
                        .object()["phase"]
                        .toString()
                        .toStdString();
        };
        m_client.start();
    }

    // Kiosks whose id starts with `name` that are online with a status of this phase.
    int count(const std::string& name, const std::string& phase) {
        const std::lock_guard lock(m_mutex);
        int n = 0;
        for (const auto& [id, kiosk] : m_kiosks)
            n += id.starts_with(name) && kiosk.online && kiosk.phase == phase;
        return n;
    }
    long messages() {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    struct Kiosk {
        bool online = false;
        std::string phase;
    };
    std::mutex m_mutex;
    std::map<std::string, Kiosk> m_kiosks;
    long m_messages = 0;
    MqttClient m_client;
};

// Waits until `done` holds, up to the deadline; the seconds it took, or -1.
template <typename Done> double waitFor(Done done, std::chrono::seconds limit) {
    const auto start = Clock::now();
    while (!done()) {
        if (Clock::now() - start > limit)
            return -1;
        std::this_thread::sleep_for(20ms);
    }
    return secondsSince(start);
}

int measure(int kiosksPerSite, int seconds) {
    BenchBroker central;
    std::vector<std::unique_ptr<LinkCutter>> links;
    std::vector<std::unique_ptr<BenchBroker>> siteBrokers;
    std::vector<std::unique_ptr<SimulatedFleet>> fleets;
    for (int site = 1; site <= sites; ++site) {
        links.push_back(std::make_unique<LinkCutter>(central.port()));
        const std::string name = "site" + std::to_string(site);
        siteBrokers.push_back(std::make_unique<BenchBroker>(
            "connection " + name + "\naddress 127.0.0.1:" + std::to_string(links.back()->port()) +
            "\nremote_clientid " + name +
            "\ncleansession false\ntry_private true\n"
            "restart_timeout 1\n" +
            bridgeTopics()));
    }
    CentralView view(central.port());
    const auto start = Clock::now();
    for (int site = 1; site <= sites; ++site) {
        fleets.push_back(std::make_unique<SimulatedFleet>(
            KIOSK_SIMULATED_FLEET,
            SimulatedFleet::Options{
                "mqtt://127.0.0.1:" + std::to_string(siteBrokers[size_t(site - 1)]->port()),
                kiosksPerSite, "s" + std::to_string(site) + "-k", 1, "", 5, ""}));
    }
    const double allSeen = waitFor(
        [&] {
            int n = 0;
            for (int site = 1; site <= sites; ++site)
                n += view.count("s" + std::to_string(site) + "-", "1");
            return n == sites * kiosksPerSite;
        },
        300s);
    if (allSeen < 0) {
        std::fprintf(stderr, "the centre did not see every kiosk within 300 s\n");
        return 1;
    }
    std::printf("%d sites x %d kiosks: all %d online with their status at the centre %.1f s "
                "after the start\n",
                sites, kiosksPerSite, sites * kiosksPerSite, secondsSince(start));

    // The operators' command at the centre.
    QProcess fleetTool;
    const auto toolStart = Clock::now();
    fleetTool.start(QString(KIOSK_PROGRAM_FOLDER) + "/orivance-fleet",
                    {"--broker", "mqtt://127.0.0.1:" + QString::number(central.port()), "status"});
    fleetTool.waitForFinished(120000);
    const QList<QByteArray> lines = fleetTool.readAllStandardOutput().split('\n');
    int listed = 0;
    for (const QByteArray& line : lines)
        listed += line.startsWith('s') && line.contains("-k");
    std::printf("orivance-fleet status at the centre: %d kiosks listed in %.1f s\n", listed,
                secondsSince(toolStart));

    // Steady: every kiosk's status every 5 s, through the bridges.
    const long ticksBefore = processTicks(central.pid());
    const long messagesBefore = view.messages();
    const auto steadyStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double steady = secondsSince(steadyStart);
    const double cpu = 100.0 * double(processTicks(central.pid()) - ticksBefore) /
                       double(sysconf(_SC_CLK_TCK)) / steady;
    // What the bridges bring in, the subscriber takes out: one figure for both.
    std::printf("steady: central broker %.0f messages/s in from the bridges and out to the "
                "operator, %.1f %% of a core\n",
                double(view.messages() - messagesBefore) / steady, cpu);

    // Site 2's link cut; a fleet-wide wish and new statuses at the site meanwhile.
    SimulatedFleet& cutFleet = *fleets[1];
    const size_t linesBefore = cutFleet.lines().size();
    links[1]->cut();
    MqttClient operatorSide(
        {"127.0.0.1", central.port(), false, {}, "operator-wish", {}, {}, std::nullopt});
    operatorSide.start();
    waitFor([&] { return operatorSide.connected(); }, 10s);
    const std::string wish = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
    int id = 0;
    operatorSide.publish("orivance/fleet/desired/ORtown.swf",
                         R"({"wish":)" + wish + R"(,"movie":"ORtown.swf","source":"program"})",
                         true, &id);
    operatorSide.waitAcknowledged(id, 10s);
    cutFleet.phase("2");
    std::this_thread::sleep_for(10s);
    const auto wishes = [&](SimulatedFleet& fleet, size_t from) {
        int n = 0;
        const auto& all = fleet.lines();
        for (size_t i = from; i < all.size(); ++i)
            n += all[i].starts_with("wish ") && all[i].ends_with(" " + wish);
        return n;
    };
    std::printf("link of site 2 cut for 10 s: its kiosks have the wish: %d of %d; the other "
                "sites': %d of %d\n",
                wishes(cutFleet, linesBefore), kiosksPerSite, wishes(*fleets[0], 0), kiosksPerSite);
    const auto restored = Clock::now();
    links[1]->restore();
    const double statusesBack =
        waitFor([&] { return view.count("s2-", "2") == kiosksPerSite; }, 120s);
    const double wishArrived =
        waitFor([&] { return wishes(cutFleet, linesBefore) >= kiosksPerSite; }, 120s);
    std::printf("link restored: the centre has site 2's new statuses %.1f s after, its kiosks "
                "have the wish %.1f s after (%.1f s after the restoration)\n",
                statusesBack, wishArrived, secondsSince(restored));
    return statusesBack >= 0 && wishArrived >= 0 && listed == sites * kiosksPerSite ? 0 : 1;
}

} // namespace

} // namespace orivance

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return orivance::measure(argc > 1 ? std::atoi(argv[1]) : 1000,
                                 argc > 2 ? std::atoi(argv[2]) : 30);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_fleet_bridges: %s\n", error.what());
        return 1;
    }
}
