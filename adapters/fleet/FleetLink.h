#pragma once

#include "adapters/core/Config.h"
#include "adapters/core/KioskEvents.h"
#include "adapters/core/Log.h"
#include "adapters/core/RepeatLog.h"
#include "adapters/fleet/EventQueue.h"
#include "adapters/fleet/FleetReport.h"
#include "adapters/fleet/FleetSettings.h"
#include "adapters/fleet/MqttClient.h"
#include "adapters/fleet/Wishes.h"
#include "adapters/player/DeployedMovies.h"

#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace orivance {

// This kiosk's link to its fleet over MQTT, under orivance/kiosks/<id>/: a retained status and
// presence, one event a message, movies deployed or wished to it, and screenshots of its window
// on request. It hears the kiosk events and lives on the event thread; the network is the
// client's thread's business, so the kiosk works the same without a broker.
class FleetLink {
public:
    // What the kiosk's window shows now, taken on the event thread.
    using Screenshot = std::function<QImage()>;

    // The link for the [fleet] section, or nothing when it names no broker. Throws
    // std::runtime_error for settings that cannot work.
    // The link hears events through the trace's and chooses the player's movies; both outlive it.
    // For a technician's check: connects to the broker of settings once, as this kiosk's account
    // but under a client id of its own (the running kiosk keeps its connection and its last will),
    // and disconnects. Returns what it connected to; throws std::runtime_error with why not,
    // "timed out" after timeout. Never says the password.
    static std::string checkBroker(const FleetSettings& settings,
                                   std::chrono::milliseconds timeout);

    static std::unique_ptr<FleetLink> open(const Config& config, KioskEvents& events,
                                           MovieChoice& player, const std::string& programFolder,
                                           Screenshot screenshot);

    FleetLink(FleetSettings settings, KioskEvents& events, MovieChoice& player,
              const std::string& programFolder, Screenshot screenshot);
    // Says goodbye: the events still queued, the last status and offline, if the broker is there.
    ~FleetLink();
    FleetLink(const FleetLink&) = delete;
    FleetLink& operator=(const FleetLink&) = delete;

private:
    struct DeployedCopy {
        std::string sha256;
        std::filesystem::file_time_type written;
        uintmax_t size = 0;
    };

    // Network thread.
    void subscribe();
    void received(const std::string& topic, std::string_view payload, bool retained);
    void deployment(const std::string& name, std::string_view payload, bool retained);
    void wished(const std::string& movie, std::string_view payload);
    void movieArrived(const std::string& sha256, std::string_view payload);
    void unsubscribeMovie(const std::string& sha256);
    // Hands the outcome of a wish to the event thread.
    void answerWish(const Wish& wish, bool ok, const std::string& reason,
                    const std::string& sha256 = {});

    // Event thread.
    void connectionChanged(bool connected, const std::string& why);
    void deployed(const std::string& name, const std::string& sha256);
    void wishDone(const Wish& wish, bool ok, const std::string& reason, const std::string& sha256);
    void screenshotRequested(const QString& request);
    void checkDeployedCopies();
    void statusChanged();
    void publishStatus();
    void queueEvent(const QJsonObject& event);
    void flush();
    QJsonObject showing() const;
    QJsonObject status() const;

    KioskEvents& m_events;
    MovieChoice& m_player;
    const Screenshot m_screenshot;
    const std::string m_topic; // orivance/kiosks/<id>/
    const std::string m_started;
    const DeployedMovies m_movies;
    FleetReport m_report;
    EventQueue m_queue;
    QObject m_eventThread; // what the network thread and the hashing post their news to
    QTimer m_statusTimer;  // holds a changed status back to one a second
    QTimer m_heartbeat;    // a status now and then, so that "seen" says the kiosk is there
    std::chrono::steady_clock::time_point m_lastStatus{};
    std::optional<std::chrono::steady_clock::time_point> m_lastScreenshot;
    std::string m_changed;    // when the status last changed
    bool m_connected = false; // as the event thread has heard
    RepeatLog m_log{[](const std::string& line) { logLine(line); }}; // ups and downs
    std::map<std::string, DeployedCopy> m_deployed; // the deployed copies on disk, by name
    QThreadPool m_hashing; // hashes copies changed on disk; after m_eventThread: goes first
    bool m_hashed = false; // network thread only: the deployed copies' hashes were sent
    WishBook m_wishes;     // network thread only
    std::map<std::string, Wish> m_fetching; // network thread only: wishes awaiting their movie
    MqttClient m_client;                    // last: it goes first, and with it its thread
};

} // namespace orivance
