#pragma once

#include "adapters/core/Config.h"

#include <optional>
#include <string>

namespace orivance {

// Where the fleet's broker is and who this kiosk is to it: the [fleet] section, checked.
struct FleetSettings {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string id;
    std::string username;
    std::string password; // wiped when the settings go
    std::string caFile;   // with tls: the broker's CA; empty: the system's
    std::string movies;

    FleetSettings() = default;
    FleetSettings(const FleetSettings&) = delete;
    FleetSettings& operator=(const FleetSettings&) = delete;
    FleetSettings(FleetSettings&&) = default;
    ~FleetSettings();

    // Nothing without a broker; throws std::runtime_error for settings that cannot work.
    static std::optional<FleetSettings> fromConfig(const Config& config);

    // Parses mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (HOST may be an IPv6 address in brackets)
    // into host, port, tls.
    void setBroker(const std::string& url);

    // The broker as a URL, mqtt[s]://HOST:PORT (an IPv6 HOST in brackets), for messages.
    std::string brokerUrl() const;

    // Reads the password from a file that only its owner, this user, may read.
    void readPasswordFile(const std::string& path);

    // A name that is one topic level and one broker account: letters, digits, '.', '_' and '-',
    // at most 64, neither "." nor "..".
    static bool isFleetId(const std::string& id);
    // A text from outside as a message may hold it: its first 64 bytes and its size.
    static std::string shown(const std::string& text);
};

} // namespace orivance
