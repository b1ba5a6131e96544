#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

struct mosquitto;
struct ssl_ctx_st;

namespace orivance {

// An MQTT connection on libmosquitto, run by a thread of its own: connecting, reconnecting with
// backoff (1 s doubling to 30 s, from 1 s again after a connection that lasted), reading and
// writing never happen on the caller's thread. The callbacks run on that network thread.
class MqttClient {
public:
    struct Will {
        std::string topic;
        std::string payload;
    };
    struct Options {
        std::string host;
        int port = 1883;
        bool tls = false;
        std::string caFile; // with tls: the broker's CA; empty: the system's CAs
        std::string clientId;
        std::string username;
        std::string password;
        std::optional<Will> will; // retained, QoS 1
    };

    explicit MqttClient(const Options& options);
    ~MqttClient(); // disconnects and ends the thread
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Starts the network thread; set the callbacks first.
    void start();

    // Hands a message to the network thread, from any thread; never waits for the network.
    // False when not connected: the caller keeps the message.
    bool publish(const std::string& topic, std::string_view payload, bool retain,
                 int* id = nullptr);
    // Waits until the broker has acknowledged a QoS 1 message; false on timeout.
    bool waitAcknowledged(int id, std::chrono::milliseconds timeout);
    // From the callbacks only (the network thread): asks for a subscription, QoS 1, or ends one.
    bool subscribe(const std::string& pattern);
    bool unsubscribe(const std::string& pattern);

    bool connected() const { return m_connected; }

    // Connection accepted (true), or lost or not made (false, why).
    std::function<void(bool connected, const std::string& why)> on_connection;
    std::function<void(const std::string& topic, std::string_view payload, bool retained)>
        on_message;
    std::function<void(int id)> on_acknowledged;

private:
    struct SslContextFree {
        void operator()(ssl_ctx_st* context) const;
    };

    void useTls(const Options& options);
    void run();
    void waitBeforeRetry(std::chrono::seconds delay);
    void connected(int code);
    void lost();

    std::unique_ptr<ssl_ctx_st, SslContextFree> m_tls; // outlives m_mosq, which uses it
    mosquitto* m_mosq = nullptr;
    std::string m_host;
    int m_port;
    std::thread m_thread;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_acknowledged; // the latest acknowledged ids, under m_mutex
    bool m_wasAccepted = false;     // network thread only: this connection was accepted
    std::chrono::steady_clock::time_point m_acceptedAt; // network thread only: when
    bool m_answered = false; // network thread only: the broker answered it
    std::string m_refusal;   // network thread only: why its certificate was refused
};

} // namespace orivance
