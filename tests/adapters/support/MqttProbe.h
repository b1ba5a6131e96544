/*
 * Wraps an MqttClient whose callbacks record the connection state and the incoming messages under
 * one mutex, then wake whoever waits. The waiting methods sleep on the condition variable and test
 * that recorded state. Messages are kept in order of arrival and never removed, so an index into
 * them stays valid for the probe's life.
 */
#pragma once

#include "adapters/fleet/MqttClient.h"
#include "testkit/Patience.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orivance {

// A test's own MQTT client: subscribes to the patterns given on every connection and keeps what
// arrives, for a test to wait on.
class MqttProbe {
public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained;
        // A payload that is not a JSON object gives an empty object, not an error.
        QJsonObject json() const { return QJsonDocument::fromJson(payload.c_str()).object(); }
    };

    MqttProbe(int port, const std::string& user, const std::string& password,
              std::vector<std::string> patterns)
        : m_patterns(std::move(patterns)), m_client({"127.0.0.1",
                                                     port,
                                                     false,
                                                     {},
                                                     "probe-" + user + std::to_string(++s_count),
                                                     user,
                                                     password,
                                                     std::nullopt}) {
        m_client.on_connection = [this](bool connected, const std::string&) {
            for (const std::string& pattern : m_patterns)
                m_client.subscribe(pattern);
            // The lock is taken after subscribing, so the client is not called while the mutex is
            // held.
            const std::lock_guard lock(m_mutex);
            m_connected = connected;
            m_changed.notify_all();
        };
        m_client.on_message = [this](const std::string& topic, std::string_view payload,
                                     bool retained) {
            const std::lock_guard lock(m_mutex);
            m_messages.push_back({topic, std::string(payload), retained});
            m_changed.notify_all();
        };
        // Started last, so both callbacks are in place before a connection can report anything.
        m_client.start();
    }

    bool waitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_connected; });
    }

    // Publishes QoS 1 and waits for the broker's acknowledgement.
    bool publish(const std::string& topic, std::string_view payload, bool retain = false) {
        // The id filled in by publish is what the wait refers to; if publish fails, there is no
        // wait.
        int id = 0;
        return m_client.publish(topic, payload, retain, &id) &&
               m_client.waitAcknowledged(id, patience);
    }

    // The first message after `from` that holds; nothing after the timeout.
    std::optional<Message> waitFor(const std::function<bool(const Message&)>& wanted,
                                   std::chrono::milliseconds timeout = patience, size_t from = 0) {
        std::unique_lock lock(m_mutex);
        std::optional<Message> found;
        // The list is searched before the first sleep, so a message that is already there counts.
        // Every wake searches again from index `from`, that one included: take count() before an
        // action and pass it here to skip older messages. The predicate runs with the mutex held,
        // so it must not call messages() or count(), which would lock it again.
        m_changed.wait_for(lock, timeout, [&] {
            for (size_t i = from; i < m_messages.size(); ++i) {
                if (wanted(m_messages[i])) {
                    found = m_messages[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<Message> messages() {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    size_t count() {
        const std::lock_guard lock(m_mutex);
        return m_messages.size();
    }

private:
    // Makes client ids differ between probes of the same user, since a broker drops the older of
    // two connections that share an id.
    static inline int s_count = 0;
    std::vector<std::string> m_patterns;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_connected = false;
    std::vector<Message> m_messages;
    MqttClient m_client; // last: its thread ends first
};

} // namespace orivance
