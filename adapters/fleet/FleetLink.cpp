#include "adapters/fleet/FleetLink.h"

#include "adapters/core/Log.h"
#include "adapters/fleet/FleetTopics.h"
#include "controller/interfaces/MovieNames.h"

#include <QDateTime>
#include <QJsonDocument>

namespace orivance {

namespace {

std::string utcNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

std::string json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

MqttClient::Options clientOptions(const FleetSettings& settings, const std::string& topic) {
    return {settings.host,
            settings.port,
            settings.tls,
            settings.caFile,
            "orivance-kiosk-" + settings.id,
            settings.username,
            settings.password,
            MqttClient::Will{topic + std::string(fleetTopics::status),
                             json({{fleetTopics::keys::state, fleetTopics::offline}})}};
}

constexpr auto statusInterval = std::chrono::seconds(1);

} // namespace

std::unique_ptr<FleetLink> FleetLink::open(const Config& config, KioskEvents& events,
                                           MovieChoice& player, const std::string& programFolder) {
    std::optional<FleetSettings> settings = FleetSettings::fromConfig(config);
    if (!settings)
        return nullptr;
    return std::make_unique<FleetLink>(std::move(*settings), events, player, programFolder);
}

FleetLink::FleetLink(FleetSettings settings, KioskEvents& events, MovieChoice& player,
                     const std::string& programFolder)
    : m_events(events), m_player(player), m_topic(fleetTopics::kiosk(settings.id)),
      m_started(utcNow()), m_movies(settings.movies, programFolder), m_changed(m_started),
      m_client(clientOptions(settings, m_topic)) {
    if (!settings.tls && !settings.password.empty() && settings.host != "localhost" &&
        settings.host != "127.0.0.1" && settings.host != "::1")
        logLine("fleet: the password goes to " + settings.host +
                " unencrypted; use an mqtts:// broker");
    m_statusTimer.setSingleShot(true);
    QObject::connect(&m_statusTimer, &QTimer::timeout, [this] { publishStatus(); });
    m_report.on_event = [this](const QJsonObject& event) { queueEvent(event); };
    m_report.on_status_changed = [this] { statusChanged(); };
    m_events.on_fleet = [this](const KioskEvent& event) { m_report.observe(event); };
    m_player.useDeployedMovies(&m_movies);

    m_client.on_connection = [this](bool connected, const std::string& why) {
        if (connected && !m_hashed) {
            // The copies deployed before this start, hashed here rather than on the event thread.
            m_hashed = true;
            for (const std::string_view movie : movieNames::all) {
                const std::string name(movie);
                if (const auto sha256 = m_movies.sha256(name))
                    QMetaObject::invokeMethod(
                        &m_eventThread, [this, name, sha256] { deployed(name, *sha256); },
                        Qt::QueuedConnection);
            }
        }
        if (connected)
            m_client.subscribe(m_topic + std::string(fleetTopics::deploy) + "+");
        QMetaObject::invokeMethod(
            &m_eventThread, [this, connected, why] { connectionChanged(connected, why); },
            Qt::QueuedConnection);
    };
    m_client.on_message = [this](const std::string& topic, std::string_view payload,
                                 bool retained) {
        const std::string deploys = m_topic + std::string(fleetTopics::deploy);
        if (!topic.starts_with(deploys))
            return; // nothing else is taken from the broker
        const std::string name = topic.substr(deploys.size());
        // A retained deployment is an old one: taking it at every reconnection could undo a
        // later one.
        const DeployedMovies::Result result =
            retained ? DeployedMovies::Result{false, {}, "retained deployments are not taken"}
                     : m_movies.store(name, payload);
        using namespace fleetTopics;
        QJsonObject event{{keys::type, deployEvent},
                          {keys::file, QString::fromStdString(name)},
                          {keys::ok, result.ok}};
        if (result.ok)
            event[keys::sha256] = QString::fromStdString(result.sha256);
        else
            event[keys::reason] = QString::fromStdString(result.reason);
        QMetaObject::invokeMethod(
            &m_eventThread,
            [this, event, name, result] {
                logLine("fleet: " + name +
                        (result.ok ? " deployed (sha256 " + result.sha256 + ")"
                                   : " refused: " + result.reason));
                if (result.ok)
                    deployed(name, result.sha256);
                queueEvent(event);
            },
            Qt::QueuedConnection);
    };
    m_client.start();
}

FleetLink::~FleetLink() {
    m_events.on_fleet = nullptr;
    m_player.useDeployedMovies(nullptr);
    m_statusTimer.stop();
    if (!m_client.connected())
        return;
    flush();
    int id = 0;
    const std::string offline =
        json({{fleetTopics::keys::state, fleetTopics::offline}, {"changed", utcNow().c_str()}});
    if (m_client.publish(m_topic + std::string(fleetTopics::status), offline, true, &id))
        m_client.waitAcknowledged(id, std::chrono::seconds(2));
}

void FleetLink::connectionChanged(bool connected, const std::string& why) {
    if (!connected) {
        // Once for each new reason, not at every retry.
        if (why != m_failure)
            logLine("fleet: no broker (" + why + "); retrying, the kiosk goes on");
        m_failure = why;
        m_connected = false;
        return;
    }
    m_failure.clear();
    m_connected = true;
    logLine("fleet: connected; status and events to " + m_topic);
    publishStatus();
    flush();
}

void FleetLink::deployed(const std::string& name, const std::string& sha256) {
    m_deployed[QString::fromStdString(name)] = QString::fromStdString(sha256);
    statusChanged();
}

void FleetLink::statusChanged() {
    m_changed = utcNow();
    if (!m_connected || m_statusTimer.isActive())
        return;
    const auto since = std::chrono::steady_clock::now() - m_lastStatus;
    if (since >= statusInterval)
        publishStatus();
    else
        m_statusTimer.start(
            std::chrono::duration_cast<std::chrono::milliseconds>(statusInterval - since));
}

void FleetLink::publishStatus() {
    m_statusTimer.stop();
    if (m_client.publish(m_topic + std::string(fleetTopics::status), json(status()), true))
        m_lastStatus = std::chrono::steady_clock::now();
}

QJsonObject FleetLink::status() const {
    QJsonObject status = m_report.status();
    status[fleetTopics::keys::state] = fleetTopics::online;
    status[fleetTopics::keys::deployed] = m_deployed;
    status["events_dropped"] = static_cast<qint64>(m_queue.dropped());
    status["version"] = KIOSK_VERSION;
    status["started"] = QString::fromStdString(m_started);
    status["changed"] = QString::fromStdString(m_changed);
    return status;
}

void FleetLink::queueEvent(const QJsonObject& event) {
    QJsonObject stamped = event;
    stamped["time"] = QString::fromStdString(utcNow());
    const uint64_t dropped = m_queue.dropped();
    m_queue.push(json(stamped));
    if (m_queue.dropped() != dropped)
        statusChanged();
    if (m_connected)
        flush();
}

void FleetLink::flush() {
    while (!m_queue.empty() &&
           m_client.publish(m_topic + std::string(fleetTopics::events), m_queue.front(), false))
        m_queue.pop();
}

} // namespace orivance
