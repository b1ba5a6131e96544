#include "adapters/fleet/MqttClient.h"

#include "testkit/Loopback.h"
#include "testkit/Patience.h"
#include "tests/adapters/support/PrivateMosquitto.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orivance {
namespace {

// What the client's network thread told, read by the test's thread.
// What the client's network thread told, read by the test's thread.
struct Heard {
    std::mutex mutex;
    std::vector<bool> connections;
    std::vector<std::string> payloads;

    // Looks every few milliseconds until the condition holds or patience runs out.
    template <typename Condition> bool waitFor(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                if (condition(*this))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Whether the first attempt connected, once there was one.
    bool firstConnected() {
        waitFor([](const Heard& h) { return !h.connections.empty(); });
        std::lock_guard lock(mutex);
        return !connections.empty() && connections.front();
    }
};

MqttClient::Options operatorAt(int port) {
    MqttClient::Options options;
    options.host = "127.0.0.1";
    options.port = port;
    options.clientId = "mqtt-client-test";
    options.username = "operator";
    options.password = "operator-secret";
    return options;
}

void listen(MqttClient& client, Heard& heard) {
    client.on_connection = [&](bool connected, const std::string&) {
        if (connected)
            client.subscribe("orivance/movies/#");
        std::lock_guard lock(heard.mutex);
        heard.connections.push_back(connected);
    };
    client.on_message = [&](const std::string&, std::string_view payload, bool) {
        std::lock_guard lock(heard.mutex);
        heard.payloads.emplace_back(payload);
    };
}

bool heardPayload(const Heard& heard, const std::string& payload) {
    return std::find(heard.payloads.begin(), heard.payloads.end(), payload) != heard.payloads.end();
}

// Published from the test's thread while the network thread reads and writes.
TEST(MqttClient, MessagesGoBothWaysAndTheClientComesBackAfterTheBrokerDoes) {
    const std::map<std::string, std::string> accounts{{"operator", "operator-secret"}};
    PrivateMosquitto broker(accounts);
    Heard heard;
    MqttClient client(operatorAt(broker.port()));
    listen(client, heard);
    client.start();
    ASSERT_TRUE(heard.firstConnected());

    int id = 0;
    ASSERT_TRUE(client.publish("orivance/movies/one", "first", true, &id));
    EXPECT_TRUE(client.waitAcknowledged(id, patience));
    // Retained, so it arrives whether the subscription was made before or after it.
    EXPECT_TRUE(heard.waitFor([](const Heard& h) { return heardPayload(h, "first"); }));

    broker.stop();
    ASSERT_TRUE(heard.waitFor([](const Heard& h) { return !h.connections.back(); }));
    EXPECT_FALSE(client.publish("orivance/movies/two", "lost", true));

    broker.start();
    ASSERT_TRUE(heard.waitFor([](const Heard& h) { return h.connections.back(); }));
    ASSERT_TRUE(client.publish("orivance/movies/two", "second", true, &id));
    EXPECT_TRUE(client.waitAcknowledged(id, patience));
    EXPECT_TRUE(heard.waitFor([](const Heard& h) { return heardPayload(h, "second"); }));
}

TEST(MqttClient, EndsWhileItCannotReachTheBroker) {
    Heard heard;
    {
        MqttClient client(operatorAt(freeLoopbackPort()));
        listen(client, heard);
        client.start();
        ASSERT_TRUE(heard.waitFor([](const Heard& h) { return !h.connections.empty(); }));
        EXPECT_FALSE(heard.firstConnected());
        EXPECT_FALSE(client.publish("orivance/movies/one", "lost", false));
    } // the destructor ends the thread in its wait before the next try
    EXPECT_FALSE(heardPayload(heard, "lost"));
}

} // namespace
} // namespace orivance
