/*
 * Connects the kiosk to its MQTT broker, with the work split over two threads. The client's
 * callbacks run on the network thread, where they subscribe, store or remove movies and decide on
 * wishes; they post each outcome as a queued call to the event thread, which owns the status, the
 * event queue and the screenshots. Kiosk events come in through the report and wait in the queue
 * until the broker takes them. Status changes are gathered to about one message a second, while a
 * new connection, an applied wish and the heartbeat publish at once.
 */
#include "adapters/fleet/FleetLink.h"

#include "adapters/core/Log.h"
#include "adapters/fleet/FleetTopics.h"
#include "adapters/fleet/Screenshot.h"
#include "controller/interfaces/MovieNames.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace orivance {

namespace {

namespace fs = std::filesystem;

std::string utcNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

std::string json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// Gives lowercase hex, which movieArrived compares as text with the hash in the topic.
std::string sha256Of(std::string_view content) {
    return QCryptographicHash::hash(QByteArrayView(content.data(), qsizetype(content.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The will is the message the broker sends by itself when the connection breaks without a goodbye,
// so a kiosk that loses power still shows as offline. The topic must end in a slash, since the
// leaf is appended as it is.
MqttClient::Options clientOptions(const FleetSettings& settings, const std::string& topic) {
    return {settings.host,
            settings.port,
            settings.tls,
            settings.caFile,
            "orivance-kiosk-" + settings.id,
            settings.username,
            settings.password,
            MqttClient::Will{topic + std::string(fleetTopics::onlineLeaf),
                             std::string(fleetTopics::onlineFalse)}};
}

constexpr auto statusInterval = std::chrono::seconds(1);
constexpr auto heartbeatInterval = std::chrono::seconds(60);
constexpr qsizetype maxRequestId = 128;

} // namespace

std::string FleetLink::checkBroker(const FleetSettings& settings,
                                   std::chrono::milliseconds timeout) {
    MqttClient::Options options = clientOptions(settings, {});
    // A broker closes an older connection when a second one comes with the same client id, so the
    // check needs its own. It must also leave no will, or its end could be announced as the
    // kiosk's.
    options.clientId += "-self-test";
    options.will.reset();
    // These are declared before the client because its callback uses them: the client is destroyed
    // first. The lock further down is declared after the client and so is released before it,
    // which lets a callback waiting for the mutex finish.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::string> refusal; // "" once accepted
    MqttClient client(options);
    client.on_connection = [&](bool connected, const std::string& why) {
        const std::lock_guard lock(mutex);
        // Only the first answer counts; a later drop or retry does not overwrite it.
        if (!refusal)
            refusal = connected ? "" : why;
        answered.notify_all();
    };
    client.start();
    std::unique_lock lock(mutex);
    // The predicate is tested before waiting, so an answer that came before this point is not
    // missed.
    if (!answered.wait_for(lock, timeout, [&] { return refusal.has_value(); }))
        throw std::runtime_error(settings.brokerUrl() + ": timed out, no answer within " +
                                 std::to_string(timeout.count() / 1000) + " s");
    if (!refusal->empty())
        throw std::runtime_error(settings.brokerUrl() + ": " + *refusal);
    return settings.brokerUrl() + " connected as " +
           (settings.username.empty() ? "anonymous" : settings.username) + " (" +
           (!settings.tls             ? "no TLS"
            : settings.caFile.empty() ? "TLS, certificate checked against the system's CAs"
                                      : "TLS, certificate checked against " + settings.caFile) +
           ")";
}

std::unique_ptr<FleetLink> FleetLink::open(const Config& config, KioskEvents& events,
                                           MovieChoice& player, const std::string& programFolder,
                                           Screenshot screenshot) {
    std::optional<FleetSettings> settings = FleetSettings::fromConfig(config);
    if (!settings)
        return nullptr;
    return std::make_unique<FleetLink>(std::move(*settings), events, player, programFolder,
                                       std::move(screenshot));
}

FleetLink::FleetLink(FleetSettings settings, KioskEvents& events, MovieChoice& player,
                     const std::string& programFolder, Screenshot screenshot)
    : m_events(events), m_player(player), m_screenshot(std::move(screenshot)),
      m_topic(fleetTopics::kiosk(settings.id)), m_started(utcNow()),
      m_movies(settings.movies, programFolder), m_changed(m_started),
      m_wishes(fs::path(settings.movies) / ".wishes"), m_client(clientOptions(settings, m_topic)) {
    // This only warns, and the link is opened all the same. For a loopback host the password does
    // not leave the machine, so nothing is logged.
    if (!settings.tls && !settings.password.empty() && settings.host != "localhost" &&
        settings.host != "127.0.0.1" && settings.host != "::1")
        logLine("fleet: the password goes to " + settings.host +
                " unencrypted; use an mqtts:// broker");
    // With one thread, changed copies are hashed one after another.
    m_hashing.setMaxThreadCount(1);
    m_statusTimer.setSingleShot(true);
    QObject::connect(&m_statusTimer, &QTimer::timeout, [this] { publishStatus(); });
    // Runs whether or not there is a broker; the handler skips the beats while the link is down.
    m_heartbeat.start(heartbeatInterval);
    QObject::connect(&m_heartbeat, &QTimer::timeout, [this] {
        if (m_connected)
            publishStatus();
    });
    // The report's outputs are connected before the kiosk's events are, so the first event already
    // finds its way to the queue and the status.
    m_report.on_event = [this](const QJsonObject& event) { queueEvent(event); };
    m_report.on_status_changed = [this] { statusChanged(); };
    m_events.on_fleet = [this](const KioskEvent& event) { m_report.observe(event); };
    m_player.useDeployedMovies(&m_movies);

    m_client.on_connection = [this](bool connected, const std::string& why) {
        if (connected && !m_hashed) {
            // The copies deployed before this start, hashed here rather than on the event thread.
            m_hashed = true;
            // This runs at the first connection only. Later changes to the files are found by
            // checkDeployedCopies.
            for (const std::string_view movie : movieNames::all) {
                const std::string name(movie);
                if (const auto sha256 = m_movies.sha256(name))
                    QMetaObject::invokeMethod(
                        &m_eventThread, [this, name, sha256] { deployed(name, *sha256); },
                        Qt::QueuedConnection);
            }
        }
        if (connected)
            subscribe();
        // Posted after the hashes above. Queued calls to one object run in the order they were
        // posted, so the first status published already lists the deployed copies.
        QMetaObject::invokeMethod(
            &m_eventThread, [this, connected, why] { connectionChanged(connected, why); },
            Qt::QueuedConnection);
    };
    m_client.on_message = [this](const std::string& topic, std::string_view payload,
                                 bool retained) { received(topic, payload, retained); };
    // Started last, once both callbacks are set and the members they use exist.
    m_client.start();
}

// The kiosk events and the player outlive this object, so both must let go of it first: one holds
// a callback on this, the other a pointer to m_movies.
FleetLink::~FleetLink() {
    m_events.on_fleet = nullptr;
    m_player.useDeployedMovies(nullptr);
    m_statusTimer.stop();
    m_heartbeat.stop();
    // Asks the client itself, as the news in m_connected may lag behind. Without a broker the
    // events still queued are lost.
    if (!m_client.connected())
        return;
    flush();
    // The status keeps its content; only the presence says the kiosk has gone.
    m_changed = utcNow();
    publishStatus();
    int id = 0;
    // The client is destroyed right after this, so the broker gets up to five seconds to take the
    // message. If publish refuses it, there is nothing to wait for.
    if (m_client.publish(m_topic + std::string(fleetTopics::onlineLeaf), fleetTopics::onlineFalse,
                         true, &id))
        m_client.waitAcknowledged(id, std::chrono::seconds(5));
}

void FleetLink::subscribe() {
    using namespace fleetTopics;
    // The "+" matches exactly one topic level, here the movie's name, which received cuts off
    // again. Movie contents are not subscribed to here: wished asks for them one hash at a time.
    m_client.subscribe(m_topic + std::string(deploy) + "+");
    m_client.subscribe(m_topic + std::string(desired) + "+");
    m_client.subscribe(std::string(fleetDesired) + "+");
    m_client.subscribe(m_topic + std::string(screenshotRequest));
    // The retained wishes come again with the subscriptions and ask for their movies again.
    m_fetching.clear();
}

void FleetLink::received(const std::string& topic, std::string_view payload, bool retained) {
    using namespace fleetTopics;
    // Gives what follows start in the topic, or nothing if the topic begins otherwise: with start
    // "a/b/", the topic "a/b/x" gives "x".
    const auto after = [&](const std::string& start) -> std::optional<std::string> {
        if (!topic.starts_with(start))
            return std::nullopt;
        return topic.substr(start.size());
    };
    if (const auto name = after(m_topic + std::string(deploy)))
        deployment(*name, payload, retained);
    else if (const auto movie = after(m_topic + std::string(desired)))
        wished(*movie, payload);
    else if (const auto fleetMovie = after(std::string(fleetDesired)))
        wished(*fleetMovie, payload);
    else if (const auto sha256 = after(std::string(movies)))
        movieArrived(*sha256, payload);
    else if (topic == m_topic + std::string(screenshotRequest)) {
        // A payload over 1024 bytes, or one that is not a JSON object, gives an empty id; the
        // request is still answered.
        const QJsonObject request =
            payload.size() > 1024
                ? QJsonObject()
                : QJsonDocument::fromJson(QByteArray(payload.data(), qsizetype(payload.size())))
                      .object();
        // The id is echoed in the answering event, so its length is bounded here.
        const QString id = request[keys::request].toString().left(maxRequestId);
        QMetaObject::invokeMethod(
            &m_eventThread, [this, id] { screenshotRequested(id); }, Qt::QueuedConnection);
    }
}

void FleetLink::deployment(const std::string& name, std::string_view payload, bool retained) {
    // A retained deployment is an old one: taking it at every reconnection could undo a later
    // one. Wishes carry their time for that.
    const DeployedMovies::Result result =
        retained ? DeployedMovies::Result{false, {}, "retained deployments are not taken"}
                 : m_movies.store(name, payload);
    using namespace fleetTopics;
    QJsonObject event{{keys::type, deployEvent}, {keys::file, q(name)}, {keys::ok, result.ok}};
    if (result.ok)
        event[keys::sha256] = q(result.sha256);
    else
        event[keys::reason] = q(result.reason);
    // Everything is captured by value, because the arguments are gone by the time the event thread
    // runs this. A refusal is reported as an event too.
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
}

void FleetLink::wished(const std::string& movie, std::string_view payload) {
    const auto parsed = Wish::parse(movie, payload);
    // A wish that cannot be read gets the number 0, which wishDone leaves out of the event.
    if (const auto* why = std::get_if<std::string>(&parsed)) {
        answerWish(Wish{0, movie, false, {}}, false, *why);
        return;
    }
    const Wish& wish = std::get<Wish>(parsed);
    // Of the kiosk's wish and the fleet's, the newer; an older one never again.
    if (!m_wishes.isNewer(wish))
        return;
    // A wish for this movie is already waiting for its bytes. With number 5 pending, another 5 or
    // a 4 is ignored, while a 7 takes its place.
    if (const auto pending = m_fetching.find(movie); pending != m_fetching.end()) {
        if (pending->second.wish >= wish.wish)
            return;
        const std::string fetched = pending->second.sha256;
        // The hash is copied before the erase invalidates the iterator, and the erase comes before
        // unsubscribeMovie, which looks through the wishes still waiting.
        m_fetching.erase(pending);
        unsubscribeMovie(fetched);
    }
    // The wish is for the program folder's own movie, so the deployed copy is removed. It is
    // recorded even if that fails, and so is not tried again.
    if (wish.program) {
        const std::string failed = m_movies.remove(movie);
        m_wishes.record(wish);
        answerWish(wish, failed.empty(), failed);
    } else if (m_movies.sha256(movie) == wish.sha256) {
        // The wanted bytes are already on disk, so nothing is fetched.
        m_wishes.record(wish);
        answerWish(wish, true, {}, wish.sha256);
    } else {
        // Not recorded yet: if the connection drops or the kiosk restarts before the bytes come,
        // the wish still counts as newer when it arrives again, and the movie is asked for again.
        m_fetching[movie] = wish;
        m_client.subscribe(std::string(fleetTopics::movies) + wish.sha256);
    }
}

void FleetLink::movieArrived(const std::string& sha256, std::string_view payload) {
    std::vector<Wish> waiting;
    // One payload can serve several movies, so every wish for this hash is taken out at once.
    for (auto pending = m_fetching.begin(); pending != m_fetching.end();) {
        if (pending->second.sha256 == sha256) {
            waiting.push_back(pending->second);
            pending = m_fetching.erase(pending);
        } else {
            ++pending;
        }
    }
    // No wish for this hash is left in the map, so this ends the subscription, also for bytes that
    // nobody waits for any more.
    unsubscribeMovie(sha256);
    if (waiting.empty())
        return;
    const bool matches = sha256Of(payload) == sha256;
    for (const Wish& wish : waiting) {
        // Checked as a deployment is, and refused for good: the wish is not tried again.
        const DeployedMovies::Result result =
            matches
                ? m_movies.store(wish.movie, payload)
                : DeployedMovies::Result{false, {}, "the movie's bytes do not match its sha256"};
        m_wishes.record(wish);
        answerWish(wish, result.ok, result.reason, result.sha256);
    }
}

// Take the finished wish out of m_fetching before calling this; otherwise it is found here and
// keeps its own subscription alive.
void FleetLink::unsubscribeMovie(const std::string& sha256) {
    for (const auto& [movie, wish] : m_fetching) {
        if (wish.sha256 == sha256)
            return; // another movie still waits for the same bytes
    }
    m_client.unsubscribe(std::string(fleetTopics::movies) + sha256);
}

void FleetLink::answerWish(const Wish& wish, bool ok, const std::string& reason,
                           const std::string& sha256) {
    QMetaObject::invokeMethod(
        &m_eventThread, [this, wish, ok, reason, sha256] { wishDone(wish, ok, reason, sha256); },
        Qt::QueuedConnection);
}

void FleetLink::wishDone(const Wish& wish, bool ok, const std::string& reason,
                         const std::string& sha256) {
    using namespace fleetTopics;
    const std::string what =
        wish.program ? "the program folder's " + wish.movie : wish.movie + " " + wish.sha256;
    logLine("fleet: wished " + what + (ok ? ", applied" : " refused: " + reason));
    // The status changes only if a deployed copy was listed under this name.
    if (ok && wish.program && m_deployed.erase(wish.movie))
        statusChanged();
    if (ok && !wish.program)
        deployed(wish.movie, sha256);
    if (ok) {
        // The list of deployed copies is up to date by now, so the status and the event below can
        // name the new hash. Publishing directly also stops the timer that statusChanged may have
        // started, which saves a second status.
        m_player.showAgain(wish.movie);
        // Wishes are rare and the operator waits on them: the status says it now.
        if (m_connected)
            publishStatus();
    }
    QJsonObject event{{keys::type, desiredEvent},
                      {keys::movie, q(wish.movie)},
                      {keys::ok, ok},
                      {keys::showing, showing()}};
    // JSON numbers are doubles, exact for whole numbers up to 2^53.
    if (wish.wish != 0)
        event[keys::wish] = static_cast<double>(wish.wish);
    if (!ok)
        event[keys::reason] = q(reason);
    queueEvent(event);
}

void FleetLink::screenshotRequested(const QString& request) {
    using namespace fleetTopics;
    QJsonObject event{{keys::type, screenshotEvent}, {keys::request, request}};
    const auto now = std::chrono::steady_clock::now();
    // Counted from the last picture that was made: the first request is never limited, and one
    // that gave no picture can be repeated at once.
    if (m_lastScreenshot && now - *m_lastScreenshot < screenshotInterval) {
        event[keys::ok] = false;
        event[keys::reason] = "rate limited";
        queueEvent(event);
        return;
    }
    // Empty when there is no screenshot function or pngWithin gives nothing; both are answered in
    // the same way.
    const QByteArray png =
        m_screenshot ? pngWithin(m_screenshot(), screenshotMaxBytes) : QByteArray();
    if (png.isEmpty()) {
        event[keys::ok] = false;
        event[keys::reason] = "no picture of the window";
        queueEvent(event);
        return;
    }
    m_lastScreenshot = now;
    event[keys::ok] = true;
    event[keys::bytes] = static_cast<qint64>(png.size());
    // The event with the picture's size is queued before the picture is sent. The event can wait
    // for a broker, but the picture is offered just once.
    queueEvent(event);
    m_client.publish(m_topic + std::string(screenshot), std::string_view(png.data(), png.size()),
                     false);
}

void FleetLink::connectionChanged(bool connected, const std::string& why) {
    // Once for each reason, then once a minute, not at every retry: a broker that accepts and
    // drops in a loop must not fill the journal.
    if (!connected) {
        m_log.report("lost " + why, "fleet: no broker (" + why + "); retrying, the kiosk goes on");
        // From here on events stay in the queue, and status changes only note their time.
        m_connected = false;
        return;
    }
    m_connected = true;
    m_log.report("connected", "fleet: connected; status and events to " + m_topic);
    // Birth after the status, so that whoever sees the kiosk online finds its status.
    publishStatus();
    m_client.publish(m_topic + std::string(fleetTopics::onlineLeaf), fleetTopics::onlineTrue, true);
    // Events gathered while the broker was away follow the status and the presence, oldest first.
    flush();
}

void FleetLink::deployed(const std::string& name, const std::string& sha256) {
    DeployedCopy copy{sha256, {}, 0};
    std::error_code error;
    const fs::path file = m_movies.folder() / name;
    // Time and size are kept beside the hash, so that checkDeployedCopies can notice a changed
    // file without reading it. If the size cannot be read, the movie is dropped from the list.
    copy.written = fs::last_write_time(file, error);
    copy.size = fs::file_size(file, error);
    if (error)
        m_deployed.erase(name);
    else
        m_deployed[name] = copy;
    statusChanged();
}

void FleetLink::checkDeployedCopies() {
    // A copy removed or replaced by hand is reported as it is now, not as it came.
    for (auto entry = m_deployed.begin(); entry != m_deployed.end();) {
        std::error_code error;
        const fs::path file = m_movies.folder() / entry->first;
        const auto written = fs::last_write_time(file, error);
        const auto size = error ? 0 : fs::file_size(file, error);
        if (!error && written == entry->second.written && size == entry->second.size) {
            ++entry;
            continue;
        }
        if (!error) {
            const std::string name = entry->first;
            // Hashing reads the whole file, so it runs in the pool and not on the event thread.
            // The name is a copy, since the entry is erased below.
            m_hashing.start([this, name] {
                if (const auto sha256 = m_movies.sha256(name))
                    QMetaObject::invokeMethod(
                        &m_eventThread, [this, name, sha256] { deployed(name, *sha256); },
                        Qt::QueuedConnection);
            });
        }
        // Until the new hash arrives the status leaves this copy out; deployed then lists it again
        // and reports the change. The erase also keeps the next check from hashing the same file
        // twice.
        entry = m_deployed.erase(entry);
    }
}

void FleetLink::statusChanged() {
    m_changed = utcNow();
    // Without a broker the next connection publishes the status, and a running timer will carry
    // this change along.
    if (!m_connected || m_statusTimer.isActive())
        return;
    // If the last status went out 300 ms ago, the timer waits the other 700 ms, and further
    // changes in that time go out in the same message.
    const auto since = std::chrono::steady_clock::now() - m_lastStatus;
    if (since >= statusInterval)
        publishStatus();
    else
        m_statusTimer.start(
            std::chrono::duration_cast<std::chrono::milliseconds>(statusInterval - since));
}

void FleetLink::publishStatus() {
    // This status includes whatever change the timer was holding back.
    m_statusTimer.stop();
    checkDeployedCopies();
    // The status is retained, so the broker hands it to later subscribers at once. The time is
    // noted only when the client took the message; a failed attempt does not delay the next.
    if (m_client.publish(m_topic + std::string(fleetTopics::status), json(status()), true))
        m_lastStatus = std::chrono::steady_clock::now();
}

QJsonObject FleetLink::showing() const {
    QJsonObject showing = m_report.showing();
    using namespace fleetTopics;
    const auto copy = m_deployed.find(showing[keys::file].toString().toStdString());
    // The hash belongs to the deployed copy, so it is left out when the movie of that name comes
    // from elsewhere.
    if (showing[keys::copy].toString() == copyDeployed && copy != m_deployed.end())
        showing[keys::sha256] = q(copy->second.sha256);
    return showing;
}

QJsonObject FleetLink::status() const {
    using namespace fleetTopics;
    QJsonObject status = m_report.status();
    QJsonObject deployedCopies;
    for (const auto& [name, copy] : m_deployed)
        deployedCopies[q(name)] = q(copy.sha256);
    status[keys::deployed] = deployedCopies;
    status[keys::showing] = showing();
    status["events_dropped"] = static_cast<qint64>(m_queue.dropped());
    status["version"] = KIOSK_VERSION;
    status["started"] = q(m_started);
    status[keys::changed] = q(m_changed);
    // This is taken anew for each status, heartbeats included, while the changed time stays as it
    // was until something changes.
    status[keys::seen] = q(utcNow());
    return status;
}

void FleetLink::queueEvent(const QJsonObject& event) {
    QJsonObject stamped = event;
    // Stamped when queued, so an event held back by an outage keeps its own time.
    stamped["time"] = q(utcNow());
    const uint64_t dropped = m_queue.dropped();
    m_queue.push(json(stamped));
    // The queue drops its oldest event silently when full; with its default capacity of 1000, the
    // 1001st unsent event pushes out the first. The count is part of the status, so a drop changes
    // it.
    if (m_queue.dropped() != dropped)
        statusChanged();
    if (m_connected)
        flush();
}

void FleetLink::flush() {
    // An event leaves the queue only after the client has taken it. The first refusal ends the
    // loop, with that event still in front and the order kept.
    while (!m_queue.empty() &&
           m_client.publish(m_topic + std::string(fleetTopics::events), m_queue.front(), false))
        m_queue.pop();
}

} // namespace orivance
