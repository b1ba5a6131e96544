// orivance-fleet: the operators' view of the fleet through its MQTT broker. "status" lists every
// kiosk's retained status and presence; "deploy" and "rollback" state what one kiosk or all should
// show and wait for the answers of those online; "screenshot" fetches a picture of a kiosk's
// screen.

#include "adapters/fleet/FleetSettings.h"
#include "adapters/fleet/FleetTopics.h"
#include "adapters/fleet/MqttClient.h"
#include "adapters/player/DeployedMovies.h"
#include "controller/interfaces/MovieNames.h"
#include "controller/interfaces/Secret.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orivance {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* usage =
    "usage: orivance-fleet [OPTIONS] status\n"
    "       orivance-fleet [OPTIONS] deploy ID|all FILE\n"
    "       orivance-fleet [OPTIONS] rollback ID|all [MOVIE]\n"
    "       orivance-fleet [OPTIONS] screenshot ID -o FILE.png\n"
    "  FILE is named ORtown.swf or intro.swf, as the movie it replaces; rollback shows the\n"
    "  program folder's MOVIE again (both without one). A kiosk that is offline takes a\n"
    "  deployment or rollback when it comes back: it is reported as pending.\n"
    "options:\n"
    "  --broker URL          mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n"
    "  --username NAME       the operator account\n"
    "  --password-file FILE  the account's password, in a file only you may read\n"
    "  --ca-file FILE        for mqtts: the broker's CA (default: the system's)\n"
    "  --config FILE         the same keys as an INI file (broker=, username=, password_file=,\n"
    "                        ca_file=); default ~/.config/orivance-fleet.conf\n"
    "  --timeout SECONDS     how long a command waits for the answers (default 120)\n";

const std::string prefix(fleetTopics::prefix);

// A status larger than any kiosk sends is neither parsed nor kept.
constexpr size_t largestStatus = 1 << 20;

struct Options {
    std::map<std::string, std::string> values; // broker, username, password_file, ca_file
    std::vector<std::string> words;
    std::string output; // -o: where a screenshot goes
    int timeout = 120;
};

// The messages that came, for the main thread to wait on.
class Inbox {
public:
    void add(const std::string& topic, std::string_view payload) {
        const std::lock_guard lock(m_mutex);
        m_messages.push_back({topic, std::string(payload)});
        m_last = Clock::now();
        m_changed.notify_all();
    }
    void connected(bool ok, const std::string& why) {
        const std::lock_guard lock(m_mutex);
        m_connected = ok;
        m_why = why;
        m_answered = true;
        m_last = Clock::now();
        m_changed.notify_all();
    }
    // Waits for the broker's answer to the connection; the reason when it refused.
    std::optional<std::string> waitConnected(std::chrono::seconds timeout) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [this] { return m_answered; }))
            return "no answer from the broker";
        if (!m_connected)
            return m_why.empty() ? "connection lost" : m_why;
        return std::nullopt;
    }
    // Waits until nothing has come for `quiet`, or at most `longest`: retained messages come at
    // once, and a kiosk that publishes all the time must not keep the operator waiting.
    void waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds longest) {
        std::unique_lock lock(m_mutex);
        const auto deadline = Clock::now() + longest;
        while (Clock::now() - m_last < quiet && Clock::now() < deadline)
            m_changed.wait_until(lock, std::min(m_last + quiet, deadline));
    }
    // Calls done with every message from the next unseen one on, until it says enough.
    template <typename Done> bool waitUntil(Done& done, Clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_until(lock, deadline, [&] {
            for (; m_seen < m_messages.size(); ++m_seen)
                done(m_messages[m_seen].first, m_messages[m_seen].second);
            return done.finished();
        });
    }
    std::vector<std::pair<std::string, std::string>> messages() {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, std::string>> m_messages;
    // Index of the first message that waitUntil has not passed on yet; it is kept from one call to
    // the next.
    size_t m_seen = 0;
    bool m_answered = false;
    bool m_connected = false;
    std::string m_why;
    // Starts at construction, so waitQuiet has a time to count from even if nothing ever comes.
    Clock::time_point m_last = Clock::now();
};

// Needed for paths from the configuration file, which no shell has expanded. Just a leading "~/"
// is replaced: with the home /home/op, "~/pw" becomes "/home/op/pw", as substr(1) keeps the slash.
std::string expandHome(const std::string& path) {
    if (path.starts_with("~/"))
        return QDir::homePath().toStdString() + path.substr(1);
    return path;
}

Options parse(int argc, char** argv) {
    Options options;
    std::string configFile = QDir::homePath().toStdString() + "/.config/orivance-fleet.conf";
    std::map<std::string, std::string> given;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(word + " needs a value");
            return argv[++i];
        };
        if (word == "--broker" || word == "--username" || word == "--password-file" ||
            word == "--ca-file") {
            std::string key = word.substr(2);
            std::replace(key.begin(), key.end(), '-', '_');
            given[key] = value();
        } else if (word == "--config") {
            configFile = value();
        } else if (word == "-o") {
            options.output = value();
        } else if (word == "--timeout") {
            options.timeout = std::stoi(value());
        } else if (word == "--help" || word == "-h") {
            throw std::invalid_argument("");
        } else if (word.starts_with("--")) {
            throw std::invalid_argument("unknown option " + word);
        } else {
            options.words.push_back(word);
        }
    }
    if (QFileInfo::exists(QString::fromStdString(configFile))) {
        QSettings file(QString::fromStdString(configFile), QSettings::IniFormat);
        for (const char* key : {"broker", "username", "password_file", "ca_file"}) {
            const QString text = file.value(key).toString().trimmed();
            if (!text.isEmpty())
                options.values[key] = text.toStdString();
        }
    }
    for (const auto& [key, text] : given)
        options.values[key] = text;
    return options;
}

// The broker is the one setting that must be given. Without a password file, no password is read,
// and a missing user name or CA file is passed on as an empty string.
MqttClient::Options clientOptions(const Options& options) {
    if (!options.values.contains("broker"))
        throw std::runtime_error("no broker: give --broker or broker= in the configuration");
    FleetSettings settings;
    settings.setBroker(options.values.at("broker"));
    if (options.values.contains("password_file"))
        settings.readPasswordFile(expandHome(options.values.at("password_file")));
    const auto value = [&](const char* key) {
        return options.values.contains(key) ? options.values.at(key) : std::string();
    };
    // The values are matched by position, so their order has to follow the members of
    // MqttClient::Options. The process id keeps two runs on one machine apart: a broker drops the
    // older of two connections that share a client id.
    return {settings.host,
            settings.port,
            settings.tls,
            expandHome(value("ca_file")),
            "orivance-fleet-" + std::to_string(::getpid()),
            value("username"),
            settings.password,
            std::nullopt};
}

// A kiosk as its retained status and presence say.
struct Kiosk {
    QJsonObject status;
    std::optional<bool> online; // nothing: it has never said
};

// Every kiosk that has a retained status or presence, by id: the last that came within a few
// seconds.
std::map<std::string, Kiosk> kiosks(Inbox& inbox) {
    inbox.waitQuiet(1s, 5s);
    std::map<std::string, Kiosk> found;
    for (const auto& [topic, payload] : inbox.messages()) {
        if (const std::string id = fleetTopics::kioskOf(topic, fleetTopics::status); !id.empty())
            found[id].status = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
        else if (const std::string id = fleetTopics::kioskOf(topic, fleetTopics::onlineLeaf);
                 !id.empty())
            found[id].online = payload == fleetTopics::onlineTrue;
    }
    return found;
}

// A kiosk's text as the operator's terminal may show it: control characters (which could clear
// the screen, set the title or the clipboard) escaped, and at most `longest` characters.
std::string shown(const QString& text, qsizetype longest = 64) {
    QString out;
    qsizetype end = std::min(text.size(), longest);
    if (end < text.size() && text[end].isLowSurrogate())
        --end; // not inside a pair
    for (const QChar c : QStringView(text).first(end)) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7f && code < 0xa0))
            out += QString(code < 0x80 ? "\\x%1" : "\\u%1")
                       .arg(static_cast<unsigned>(code), code < 0x80 ? 2 : 4, 16, QChar('0'));
        else
            out += c;
    }
    if (end < text.size())
        out += "…";
    return out.toStdString();
}

std::string presence(const Kiosk& kiosk) {
    return !kiosk.online ? "-" : *kiosk.online ? fleetTopics::online : fleetTopics::offline;
}

// "ORtown.swf (deployed)", with why when it is not what was deployed.
std::string showingText(const QJsonObject& showing) {
    using namespace fleetTopics;
    if (showing.isEmpty())
        return "-";
    std::string line =
        shown(showing[keys::file].toString()) + " (" + shown(showing[keys::copy].toString()) + ")";
    if (showing.contains(keys::reason))
        line += ": " + shown(showing[keys::reason].toString());
    return line;
}

std::string text(const QJsonObject& object, const char* key) {
    const QJsonValue value = object[key];
    if (value.isBool())
        return value.toBool() ? "yes" : "no";
    if (value.isDouble())
        return std::to_string(value.toInt());
    return value.isString() && !value.toString().isEmpty() ? shown(value.toString()) : "-";
}

int printStatus(Inbox& inbox) {
    const auto found = kiosks(inbox);
    if (found.empty()) {
        std::cout << "no kiosk has reported\n";
        return 0;
    }
    std::printf("%-20s %-8s %-11s %-62s %-22s %-20s %-20s %-22s %s\n", "ID", "STATE", "MOVIE",
                "DEVICES", "RECEIPTS 1 2 3 4 5 err", "CHANGED", "SEEN", "DEPLOYED", "SHOWING");
    for (const auto& [id, kiosk] : found) {
        const QJsonObject& status = kiosk.status;
        std::string devices;
        for (const char* device : {"visitor", "serial", "card_reader", "sensor", "printer"}) {
            if (status.contains(device))
                devices +=
                    std::string(devices.empty() ? "" : " ") + device + "=" + text(status, device);
        }
        std::string receipts;
        const QJsonObject counts = status["receipts"].toObject();
        for (const char* code : {"1", "2", "3", "4", "5", "error"}) {
            if (counts.contains(code))
                receipts += std::string(receipts.empty() ? "" : " ") + text(counts, code);
        }
        std::string deployed;
        const QJsonObject movies = status[fleetTopics::keys::deployed].toObject();
        for (auto movie = movies.begin(); movie != movies.end(); ++movie) {
            if (movie - movies.begin() == 2) {
                deployed += " …";
                break;
            }
            deployed += (deployed.empty() ? "" : " ") + shown(movie.key()) + "=" +
                        shown(movie.value().toString(), 12);
        }
        std::printf("%-20s %-8s %-11s %-62s %-22s %-20s %-20s %-22s %s\n",
                    shown(QString::fromStdString(id)).c_str(), presence(kiosk).c_str(),
                    text(status, fleetTopics::keys::movie).c_str(),
                    devices.empty() ? "-" : devices.c_str(),
                    receipts.empty() ? "-" : receipts.c_str(),
                    text(status, fleetTopics::keys::changed).c_str(),
                    text(status, fleetTopics::keys::seen).c_str(),
                    deployed.empty() ? "-" : deployed.c_str(),
                    showingText(status[fleetTopics::keys::showing].toObject()).c_str());
    }
    return 0;
}

int64_t millisecondsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Publishes QoS 1 and waits until the broker has taken it.
bool publishTaken(MqttClient& client, const std::string& topic, std::string_view payload,
                  bool retain, Clock::time_point deadline) {
    int mid = 0;
    return client.publish(topic, payload, retain, &mid) &&
           client.waitAcknowledged(
               mid, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

std::string json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// States a wish for each movie to one kiosk or to the fleet ("all"), retained, and waits for the
// answers of the kiosks online. The others take it when they come back: pending.
int wish(MqttClient& client, Inbox& inbox, const std::string& target,
         const std::vector<QJsonObject>& wishes, int timeout) {
    using namespace fleetTopics;
    const auto known = kiosks(inbox);
    std::vector<std::string> ids;
    if (target == "all") {
        for (const auto& [id, kiosk] : known)
            ids.push_back(id);
    } else if (FleetSettings::isFleetId(target)) {
        ids.push_back(target);
    } else {
        std::cerr << "orivance-fleet: " << FleetSettings::shown(target) << " is not a kiosk id\n";
        return 2;
    }
    if (ids.empty()) {
        std::cerr << "orivance-fleet: no kiosk has reported\n";
        return 1;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    for (const QJsonObject& wish : wishes) {
        const std::string movie = wish[keys::movie].toString().toStdString();
        const std::string topic = target == "all" ? std::string(fleetDesired) + movie
                                                  : kiosk(target) + std::string(desired) + movie;
        if (!publishTaken(client, topic, json(wish), true, deadline)) {
            std::cerr << "orivance-fleet: the broker did not take the wish for " << movie << "\n";
            return 1;
        }
    }

    struct Answers {
        int64_t when;
        std::set<std::pair<std::string, std::string>> waiting; // kiosk, movie
        std::map<std::pair<std::string, std::string>, std::string> results;
        void operator()(const std::string& topic, const std::string& payload) {
            const std::string id = kioskOf(topic, events);
            const QJsonObject event =
                QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
            const std::pair<std::string, std::string> key{
                id, event[keys::movie].toString().toStdString()};
            if (id.empty() || event[keys::type].toString() != desiredEvent ||
                static_cast<int64_t>(event[keys::wish].toDouble()) != when ||
                !waiting.contains(key))
                return;
            results[key] = event[keys::ok].toBool()
                               ? "ok, showing " + showingText(event[keys::showing].toObject())
                               : "refused: " + event[keys::reason].toString().toStdString();
            waiting.erase(key);
        }
        bool finished() const { return waiting.empty(); }
    } answers{static_cast<int64_t>(wishes.front()[keys::wish].toDouble()), {}, {}};
    for (const std::string& id : ids) {
        const auto kiosk = known.find(id);
        if (kiosk == known.end() || kiosk->second.online != true)
            continue;
        for (const QJsonObject& wish : wishes)
            answers.waiting.insert({id, wish[keys::movie].toString().toStdString()});
    }
    inbox.waitUntil(answers, deadline);

    int failed = 0;
    for (const std::string& id : ids) {
        const auto kiosk = known.find(id);
        for (const QJsonObject& wish : wishes) {
            const std::string movie = wish[keys::movie].toString().toStdString();
            const auto result = answers.results.find({id, movie});
            std::string line;
            if (result != answers.results.end())
                line = result->second;
            else if (kiosk == known.end())
                line = "pending: not seen yet";
            else if (kiosk->second.online != true)
                line = "pending: offline, last seen " + text(kiosk->second.status, keys::seen);
            else
                line = "no answer";
            std::cout << id << ": " << (wishes.size() > 1 ? movie + ": " : "") << line << "\n";
            failed += !line.starts_with("ok") && !line.starts_with("pending");
        }
    }
    return failed == 0 ? 0 : 1;
}

int deploy(MqttClient& client, Inbox& inbox, const std::string& target, const std::string& path,
           int timeout) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (!DeployedMovies::isMovieName(name)) {
        std::cerr << "orivance-fleet: " << path << " must be named " << movieNames::town << " or "
                  << movieNames::attract << "\n";
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "orivance-fleet: cannot read " << path << "\n";
        return 2;
    }
    const std::string movie{std::istreambuf_iterator<char>(in), {}};
    if (movie.size() > DeployedMovies::maxSize) {
        std::cerr << "orivance-fleet: " << path << " is larger than 64 MiB\n";
        return 2;
    }
    const std::string sha256 =
        QCryptographicHash::hash(QByteArray::fromStdString(movie), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    // The bytes first, retained under their hash, so that a kiosk away finds them later.
    if (!publishTaken(client, fleetTopics::movie(sha256), movie, true,
                      Clock::now() + std::chrono::seconds(timeout))) {
        std::cerr << "orivance-fleet: the broker did not take the movie\n";
        return 1;
    }
    using namespace fleetTopics;
    const int result = wish(client, inbox, target,
                            {{{keys::wish, static_cast<double>(millisecondsSinceEpoch())},
                              {keys::movie, QString::fromStdString(name)},
                              {keys::source, sourceDeployed},
                              {keys::sha256, QString::fromStdString(sha256)}}},
                            timeout);
    if (result == 0)
        std::cout << name << " " << sha256 << " wished for " << target << "\n";
    return result;
}

int rollback(MqttClient& client, Inbox& inbox, const std::string& target, const std::string& movie,
             int timeout) {
    if (!movie.empty() && !DeployedMovies::isMovieName(movie)) {
        std::cerr << "orivance-fleet: " << movie << " is not " << movieNames::town << " or "
                  << movieNames::attract << "\n";
        return 2;
    }
    using namespace fleetTopics;
    const double when = static_cast<double>(millisecondsSinceEpoch());
    std::vector<QJsonObject> wishes;
    for (const std::string_view name : movieNames::all) {
        if (movie.empty() || movie == name)
            wishes.push_back({{keys::wish, when},
                              {keys::movie, QString::fromUtf8(name.data(), qsizetype(name.size()))},
                              {keys::source, sourceProgram}});
    }
    return wish(client, inbox, target, wishes, timeout);
}

int fetchScreenshot(MqttClient& client, Inbox& inbox, const std::string& id,
                    const std::string& output, int timeout) {
    using namespace fleetTopics;
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    const QString request = QString::number(QRandomGenerator::system()->generate64(), 16);
    if (!publishTaken(client, kiosk(id) + std::string(screenshotRequest),
                      json({{keys::request, request}}), false, deadline)) {
        std::cerr << "orivance-fleet: the broker did not take the request\n";
        return 1;
    }
    struct Shot {
        std::string id;
        QString request;
        std::optional<std::string> refused;
        qint64 bytes = -1; // announced by the kiosk's event
        std::string png;
        void operator()(const std::string& topic, const std::string& payload) {
            if (bytes >= 0 && topic == kiosk(id) + std::string(fleetTopics::screenshot) &&
                static_cast<qint64>(payload.size()) == bytes) {
                png = payload;
                return;
            }
            if (kioskOf(topic, events) != id)
                return;
            const QJsonObject event =
                QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
            if (event[keys::type].toString() != screenshotEvent ||
                event[keys::request].toString() != request)
                return;
            if (event[keys::ok].toBool())
                bytes = static_cast<qint64>(event[keys::bytes].toDouble());
            else
                refused = event[keys::reason].toString().toStdString();
        }
        bool finished() const { return refused || !png.empty(); }
    } shot{id, request, {}, -1, {}};
    if (!inbox.waitUntil(shot, deadline)) {
        const auto known = kiosks(inbox);
        const auto kiosk = known.find(id);
        std::cerr << "orivance-fleet: " << id << ": "
                  << (kiosk != known.end() && kiosk->second.online == false ? "offline"
                                                                            : "no answer")
                  << "\n";
        return 1;
    }
    if (shot.refused) {
        std::cerr << "orivance-fleet: " << id << ": refused: " << *shot.refused << "\n";
        return 1;
    }
    if (shot.png.size() > screenshotMaxBytes || !shot.png.starts_with("\x89PNG\r\n\x1a\n")) {
        std::cerr << "orivance-fleet: " << id << ": the answer is not a PNG\n";
        return 1;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out.write(shot.png.data(), static_cast<std::streamsize>(shot.png.size())) ||
        !out.flush()) {
        std::cerr << "orivance-fleet: cannot write " << output << "\n";
        return 1;
    }
    std::cout << id << ": " << shot.png.size() << " bytes to " << output << "\n";
    return 0;
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& error) {
        if (*error.what())
            std::cerr << "orivance-fleet: " << error.what() << "\n";
        std::cerr << usage;
        return 2;
    }
    const std::vector<std::string>& words = options.words;
    const std::string command = words.empty() ? "" : words[0];
    const bool status = words.size() == 1 && command == "status";
    const bool deploying = words.size() == 3 && command == "deploy";
    const bool rollingBack = (words.size() == 2 || words.size() == 3) && command == "rollback";
    const bool shooting = words.size() == 2 && command == "screenshot" && !options.output.empty();
    if (!status && !deploying && !rollingBack && !shooting) {
        std::cerr << usage;
        return 2;
    }
    try {
        MqttClient::Options connection = clientOptions(options);
        // Before the client: its thread, which fills the inbox, ends first.
        Inbox inbox;
        MqttClient client(connection);
        wipe(connection.password);
        client.on_connection = [&](bool connected, const std::string& why) {
            if (connected) {
                client.subscribe(prefix + "+/" + std::string(fleetTopics::status));
                client.subscribe(prefix + "+/" + std::string(fleetTopics::onlineLeaf));
                if (!status)
                    client.subscribe(prefix + "+/" + std::string(fleetTopics::events));
                if (shooting)
                    client.subscribe(fleetTopics::kiosk(words[1]) +
                                     std::string(fleetTopics::screenshot));
            }
            inbox.connected(connected, why);
        };
        client.on_message = [&](const std::string& topic, std::string_view payload, bool) {
            const bool tooLarge = payload.size() > largestStatus &&
                                  !fleetTopics::kioskOf(topic, fleetTopics::status).empty();
            inbox.add(topic, tooLarge ? R"({"movie":"too large"})" : payload);
        };
        client.start();
        if (const auto refused = inbox.waitConnected(15s)) {
            std::cerr << "orivance-fleet: " << *refused << "\n";
            return 1;
        }
        if (status)
            return printStatus(inbox);
        if (rollingBack)
            return rollback(client, inbox, words[1], words.size() == 3 ? words[2] : "",
                            options.timeout);
        if (shooting) {
            if (!FleetSettings::isFleetId(words[1])) {
                std::cerr << "orivance-fleet: " << FleetSettings::shown(words[1])
                          << " is not a kiosk id\n";
                return 2;
            }
            return fetchScreenshot(client, inbox, words[1], options.output, options.timeout);
        }
        return deploy(client, inbox, words[1], words[2], options.timeout);
    } catch (const std::exception& error) {
        std::cerr << "orivance-fleet: " << error.what() << "\n";
        return 2;
    }
}
