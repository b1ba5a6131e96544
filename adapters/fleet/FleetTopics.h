#pragma once

#include <string>
#include <string_view>

namespace orivance::fleetTopics {

// The fleet's topics on its broker, for the kiosks and the operators' command alike:
// orivance/kiosks/<id>/status (retained), .../events (one event a message) and
// .../deploy/<movie name> (the movie's bytes).
inline constexpr std::string_view prefix = "orivance/kiosks/";
inline constexpr std::string_view status = "status";
inline constexpr std::string_view events = "events";
inline constexpr std::string_view deploy = "deploy/";

// orivance/kiosks/<id>/
inline std::string kiosk(const std::string& id) { return std::string(prefix) + id + "/"; }

// The kiosk of a kiosk's topic ending in /<leaf>, or "" when the topic is not one.
inline std::string kioskOf(std::string_view topic, std::string_view leaf) {
    if (!topic.starts_with(prefix) || topic.size() < prefix.size() + leaf.size() + 1 ||
        !topic.ends_with(leaf) || topic[topic.size() - leaf.size() - 1] != '/')
        return {};
    return std::string(topic.substr(prefix.size(), topic.size() - prefix.size() - leaf.size() - 1));
}

// The payload keys of a kiosk's status and events that the operators' command reads.
namespace keys {
inline constexpr const char* state = "state";
inline constexpr const char* movie = "movie";
inline constexpr const char* deployed = "deployed";
inline constexpr const char* type = "type";
inline constexpr const char* file = "file";
inline constexpr const char* ok = "ok";
inline constexpr const char* sha256 = "sha256";
inline constexpr const char* reason = "reason";
} // namespace keys

// The values of "state" and the "type" of a deployment's answer.
inline constexpr const char* online = "online";
inline constexpr const char* offline = "offline";
inline constexpr const char* deployEvent = "deploy";

} // namespace orivance::fleetTopics
