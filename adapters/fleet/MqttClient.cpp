#include "adapters/fleet/MqttClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <stdexcept>

namespace orivance {

namespace {

// libmosquitto wants one global set-up per process before the first client.
void initLibrary() {
    static const int once = mosquitto_lib_init();
    (void)once;
}

constexpr int keepAliveSeconds = 30;

} // namespace

MqttClient::MqttClient(const Options& options) : m_host(options.host), m_port(options.port) {
    initLibrary();
    m_mosq =
        mosquitto_new(options.clientId.empty() ? nullptr : options.clientId.c_str(), true, this);
    if (!m_mosq)
        throw std::runtime_error("cannot create an MQTT client");
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!options.username.empty())
        mosquitto_username_pw_set(m_mosq, options.username.c_str(),
                                  options.password.empty() ? nullptr : options.password.c_str());
    if (options.will)
        mosquitto_will_set(m_mosq, options.will->topic.c_str(),
                           static_cast<int>(options.will->payload.size()),
                           options.will->payload.data(), 1, true);
    if (options.tls) {
        // The broker's certificate must chain to the CA and name the host (the library checks
        // the name unless told otherwise, which it never is here).
        const int rc =
            options.caFile.empty()
                ? mosquitto_tls_set(m_mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                : mosquitto_tls_set(m_mosq, options.caFile.c_str(), nullptr, nullptr, nullptr,
                                    nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(m_mosq);
            throw std::runtime_error("cannot use the broker's CA " + options.caFile + ": " +
                                     mosquitto_strerror(rc));
        }
        mosquitto_tls_insecure_set(m_mosq, false);
    }
    mosquitto_connect_callback_set(m_mosq, [](mosquitto*, void* self, int code) {
        static_cast<MqttClient*>(self)->connected(code);
    });
    mosquitto_disconnect_callback_set(
        m_mosq, [](mosquitto*, void* self, int) { static_cast<MqttClient*>(self)->lost(); });
    mosquitto_message_callback_set(
        m_mosq, [](mosquitto*, void* self, const mosquitto_message* message) {
            auto* client = static_cast<MqttClient*>(self);
            if (client->on_message)
                client->on_message(message->topic,
                                   {static_cast<const char*>(message->payload),
                                    static_cast<size_t>(message->payloadlen)},
                                   message->retain);
        });
    mosquitto_publish_callback_set(m_mosq, [](mosquitto*, void* self, int id) {
        auto* client = static_cast<MqttClient*>(self);
        {
            const std::lock_guard lock(client->m_mutex);
            client->m_acknowledged.push_back(id);
            if (client->m_acknowledged.size() > 256)
                client->m_acknowledged.pop_front();
        }
        client->m_changed.notify_all();
        if (client->on_acknowledged)
            client->on_acknowledged(id);
    });
}

MqttClient::~MqttClient() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    mosquitto_disconnect(m_mosq);
    if (m_thread.joinable())
        m_thread.join();
    mosquitto_destroy(m_mosq);
}

void MqttClient::start() {
    m_thread = std::thread([this] { run(); });
}

void MqttClient::connected(int code) {
    m_answered = true;
    if (code != 0) {
        if (on_connection)
            on_connection(false, mosquitto_connack_string(code));
        return;
    }
    m_wasAccepted = true;
    m_connected = true;
    if (on_connection)
        on_connection(true, {});
}

void MqttClient::lost() {
    if (m_connected.exchange(false) && on_connection)
        on_connection(false, "connection lost");
}

void MqttClient::run() {
    auto delay = std::chrono::seconds(1);
    bool first = true;
    while (!m_stopping) {
        // Asynchronous: the TCP connection and the TLS handshake are finished by the loop below,
        // which a stop can interrupt; only a name lookup waits here.
        const int rc =
            first ? mosquitto_connect_async(m_mosq, m_host.c_str(), m_port, keepAliveSeconds)
                  : mosquitto_reconnect_async(m_mosq);
        const int lookup = errno;
        first = false;
        m_wasAccepted = false;
        m_answered = false;
        int ended = rc;
        if (rc == MOSQ_ERR_SUCCESS) {
            while (!m_stopping && (ended = mosquitto_loop(m_mosq, 1000, 1)) == MOSQ_ERR_SUCCESS) {
            }
        }
        lost();
        // Why the broker was not reached: unreachable, a TLS failure (a wrong CA or name), ...
        if (!m_answered && !m_stopping && on_connection)
            on_connection(false, ended == MOSQ_ERR_ERRNO
                                     ? std::strerror(rc == MOSQ_ERR_ERRNO ? lookup : errno)
                                     : mosquitto_strerror(ended));
        if (m_wasAccepted)
            delay = std::chrono::seconds(1);
        waitBeforeRetry(delay);
        delay = std::min(delay * 2, std::chrono::seconds(30));
    }
}

void MqttClient::waitBeforeRetry(std::chrono::seconds delay) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, delay, [this] { return m_stopping.load(); });
}

bool MqttClient::publish(const std::string& topic, std::string_view payload, bool retain, int* id) {
    if (!m_connected)
        return false;
    return mosquitto_publish(m_mosq, id, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::waitAcknowledged(int id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const bool done = m_changed.wait_for(lock, timeout, [&] {
        return std::find(m_acknowledged.begin(), m_acknowledged.end(), id) !=
                   m_acknowledged.end() ||
               !m_connected;
    });
    return done &&
           std::find(m_acknowledged.begin(), m_acknowledged.end(), id) != m_acknowledged.end();
}

bool MqttClient::subscribe(const std::string& pattern) {
    return mosquitto_subscribe(m_mosq, nullptr, pattern.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::unsubscribe(const std::string& pattern) {
    return mosquitto_unsubscribe(m_mosq, nullptr, pattern.c_str()) == MOSQ_ERR_SUCCESS;
}

} // namespace orivance
