// orivance-fleet: the operators' view of the fleet through its MQTT broker. "status" lists every
// kiosk's retained status; "deploy" sends a movie to one kiosk or to all and waits for their
// answers.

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
    "  FILE is named ORtown.swf or intro.swf, as the movie it replaces.\n"
    "options:\n"
    "  --broker URL          mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n"
    "  --username NAME       the operator account\n"
    "  --password-file FILE  the account's password, in a file only you may read\n"
    "  --ca-file FILE        for mqtts: the broker's CA (default: the system's)\n"
    "  --config FILE         the same keys as an INI file (broker=, username=, password_file=,\n"
    "                        ca_file=); default ~/.config/orivance-fleet.conf\n"
    "  --timeout SECONDS     how long deploy waits for the answers (default 120)\n";

const std::string prefix(fleetTopics::prefix);

struct Options {
    std::map<std::string, std::string> values; // broker, username, password_file, ca_file
    std::vector<std::string> words;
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
    // Waits until nothing has come for `quiet`; retained messages come at once.
    void waitQuiet(std::chrono::milliseconds quiet) {
        std::unique_lock lock(m_mutex);
        while (Clock::now() - m_last < quiet)
            m_changed.wait_until(lock, m_last + quiet);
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
    size_t m_seen = 0;
    bool m_answered = false;
    bool m_connected = false;
    std::string m_why;
    Clock::time_point m_last = Clock::now();
};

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
    return {settings.host,
            settings.port,
            settings.tls,
            expandHome(value("ca_file")),
            "orivance-fleet-" + std::to_string(::getpid()),
            value("username"),
            settings.password,
            std::nullopt};
}

// Each kiosk's retained status, by id.
std::map<std::string, QJsonObject> statuses(Inbox& inbox) {
    inbox.waitQuiet(1s);
    std::map<std::string, QJsonObject> found;
    for (const auto& [topic, payload] : inbox.messages()) {
        const std::string id = fleetTopics::kioskOf(topic, fleetTopics::status);
        if (id.empty())
            continue;
        found[id] = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
    }
    return found;
}

std::string text(const QJsonObject& object, const char* key) {
    const QJsonValue value = object[key];
    if (value.isBool())
        return value.toBool() ? "yes" : "no";
    if (value.isDouble())
        return std::to_string(value.toInt());
    return value.isString() && !value.toString().isEmpty() ? value.toString().toStdString() : "-";
}

int printStatus(Inbox& inbox) {
    const auto found = statuses(inbox);
    if (found.empty()) {
        std::cout << "no kiosk has reported\n";
        return 0;
    }
    std::printf("%-20s %-8s %-11s %-62s %-22s %-20s %s\n", "ID", "STATE", "MOVIE", "DEVICES",
                "RECEIPTS 1 2 3 4 5 err", "CHANGED", "DEPLOYED");
    for (const auto& [id, status] : found) {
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
        for (auto movie = movies.begin(); movie != movies.end(); ++movie)
            deployed += (deployed.empty() ? "" : " ") + movie.key().toStdString() + "=" +
                        movie.value().toString().left(12).toStdString();
        std::printf("%-20s %-8s %-11s %-62s %-22s %-20s %s\n", id.c_str(),
                    text(status, fleetTopics::keys::state).c_str(),
                    text(status, fleetTopics::keys::movie).c_str(),
                    devices.empty() ? "-" : devices.c_str(),
                    receipts.empty() ? "-" : receipts.c_str(), text(status, "changed").c_str(),
                    deployed.empty() ? "-" : deployed.c_str());
    }
    return 0;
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

    std::vector<std::string> kiosks;
    if (target == "all") {
        for (const auto& [id, status] : statuses(inbox)) {
            if (status[fleetTopics::keys::state].toString() == fleetTopics::online)
                kiosks.push_back(id);
            else
                std::cout << id << ": offline, skipped\n";
        }
    } else if (FleetSettings::isFleetId(target)) {
        kiosks.push_back(target);
    } else {
        std::cerr << "orivance-fleet: " << target << " is not a kiosk id\n";
        return 2;
    }

    if (kiosks.empty()) {
        std::cerr << "orivance-fleet: no kiosk is online\n";
        return 1;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    for (const std::string& id : kiosks) {
        int mid = 0;
        // One at a time: the broker holds one copy of the movie, not one per kiosk.
        if (!client.publish(fleetTopics::kiosk(id) + std::string(fleetTopics::deploy) + name, movie,
                            false, &mid) ||
            !client.waitAcknowledged(mid, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - Clock::now()))) {
            std::cerr << "orivance-fleet: the broker did not take the movie for " << id << "\n";
            return 1;
        }
    }

    struct Answers {
        std::string name;
        std::string sha256;
        std::set<std::string> waiting;
        std::map<std::string, std::string> results;
        void operator()(const std::string& topic, const std::string& payload) {
            const std::string id = fleetTopics::kioskOf(topic, fleetTopics::events);
            if (id.empty())
                return;
            const QJsonObject event =
                QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
            using namespace fleetTopics;
            if (!waiting.contains(id) || event[keys::type].toString() != deployEvent ||
                event[keys::file].toString().toStdString() != name)
                return;
            if (event[keys::ok].toBool() && event[keys::sha256].toString().toStdString() != sha256)
                return; // somebody else's deployment
            results[id] = event[keys::ok].toBool()
                              ? "ok"
                              : "refused: " + event[keys::reason].toString().toStdString();
            waiting.erase(id);
        }
        bool finished() const { return waiting.empty(); }
    } answers{name, sha256, {kiosks.begin(), kiosks.end()}, {}};
    inbox.waitUntil(answers, deadline);
    int failed = 0;
    for (const std::string& id : kiosks) {
        const auto result = answers.results.find(id);
        const std::string line = result == answers.results.end() ? "no answer" : result->second;
        std::cout << id << ": " << line << "\n";
        failed += line != "ok";
    }
    if (failed == 0)
        std::cout << name << " " << sha256 << " deployed to " << kiosks.size() << " kiosk(s)\n";
    return failed == 0 ? 0 : 1;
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
    const bool status = options.words.size() == 1 && options.words[0] == "status";
    const bool deploying = options.words.size() == 3 && options.words[0] == "deploy";
    if (!status && !deploying) {
        std::cerr << usage;
        return 2;
    }
    try {
        MqttClient::Options connection = clientOptions(options);
        MqttClient client(connection);
        wipe(connection.password);
        Inbox inbox;
        client.on_connection = [&](bool connected, const std::string& why) {
            if (connected) {
                client.subscribe(prefix + "+/" + std::string(fleetTopics::status));
                if (deploying)
                    client.subscribe(prefix + "+/" + std::string(fleetTopics::events));
            }
            inbox.connected(connected, why);
        };
        client.on_message = [&](const std::string& topic, std::string_view payload, bool) {
            inbox.add(topic, payload);
        };
        client.start();
        if (const auto refused = inbox.waitConnected(15s)) {
            std::cerr << "orivance-fleet: " << *refused << "\n";
            return 1;
        }
        if (status)
            return printStatus(inbox);
        return deploy(client, inbox, options.words[1], options.words[2], options.timeout);
    } catch (const std::exception& error) {
        std::cerr << "orivance-fleet: " << error.what() << "\n";
        return 2;
    }
}
