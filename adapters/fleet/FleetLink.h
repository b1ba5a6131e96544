#pragma once

#include "adapters/core/Config.h"
#include "adapters/core/KioskEvents.h"
#include "adapters/fleet/EventQueue.h"
#include "adapters/fleet/FleetReport.h"
#include "adapters/fleet/FleetSettings.h"
#include "adapters/fleet/MqttClient.h"
#include "adapters/player/DeployedMovies.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

namespace orivance {

// This kiosk's link to its fleet over MQTT, under orivance/kiosks/<id>/: a retained status, one
// event a message, and movies deployed to it. It hears the kiosk events and lives on the event
// thread; the network is the client's thread's business, so the kiosk works the same without a
// broker.
class FleetLink {
public:
    // The link for the [fleet] section, or nothing when it names no broker. Throws
    // std::runtime_error for settings that cannot work.
    // The link hears events through the trace's and chooses the player's movies; both outlive it.
    static std::unique_ptr<FleetLink> open(const Config& config, KioskEvents& events,
                                           MovieChoice& player, const std::string& programFolder);

    FleetLink(FleetSettings settings, KioskEvents& events, MovieChoice& player,
              const std::string& programFolder);
    // Says goodbye: the events still queued and the offline status, if the broker is there.
    ~FleetLink();
    FleetLink(const FleetLink&) = delete;
    FleetLink& operator=(const FleetLink&) = delete;

private:
    void connectionChanged(bool connected, const std::string& why);
    void deployed(const std::string& name, const std::string& sha256);
    void received(const std::string& topic, std::string_view payload);
    void statusChanged();
    void publishStatus();
    void queueEvent(const QJsonObject& event);
    void flush();
    QJsonObject status() const;

    KioskEvents& m_events;
    MovieChoice& m_player;
    const std::string m_topic; // orivance/kiosks/<id>/
    const std::string m_started;
    const DeployedMovies m_movies;
    FleetReport m_report;
    EventQueue m_queue;
    QObject m_eventThread; // what the network thread posts its news to
    QTimer m_statusTimer;  // holds a changed status back to one a second
    std::chrono::steady_clock::time_point m_lastStatus{};
    std::string m_changed;    // when the status last changed
    bool m_connected = false; // as the event thread has heard
    std::string m_failure;    // why the broker was last not reached, as logged
    QJsonObject m_deployed;   // the deployed movies' SHA-256, by name
    bool m_hashed = false;    // network thread only: the deployed copies' hashes were sent
    MqttClient m_client;      // last: it goes first, and with it its thread
};

} // namespace orivance
