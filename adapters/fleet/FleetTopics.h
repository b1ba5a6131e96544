#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orivance::fleetTopics {

// The fleet's topics on its broker, for the kiosks and the operators' tools alike (the dashboard
// mirrors them in its own module):
// orivance/kiosks/<id>/status (retained JSON), .../online (retained "true"/"false"),
// .../events (one event a message), .../deploy/<movie name> (the movie's bytes),
// .../desired/<movie name> (retained wish), .../screenshot/request and .../screenshot (PNG
// bytes); orivance/fleet/desired/<movie name> (retained wish for every kiosk),
// orivance/movies/<sha256> (retained movie bytes named by a wish). A status carries no "state":
// presence is .../online alone.
inline constexpr std::string_view prefix = "orivance/kiosks/";
inline constexpr std::string_view status = "status";
inline constexpr std::string_view onlineLeaf = "online";
inline constexpr std::string_view events = "events";
inline constexpr std::string_view deploy = "deploy/";
inline constexpr std::string_view desired = "desired/";
inline constexpr std::string_view screenshotRequest = "screenshot/request";
inline constexpr std::string_view screenshot = "screenshot";
inline constexpr std::string_view fleetDesired = "orivance/fleet/desired/";
inline constexpr std::string_view movies = "orivance/movies/";

// The payloads of .../online.
inline constexpr std::string_view onlineTrue = "true";
inline constexpr std::string_view onlineFalse = "false";

// The most a screenshot may weigh, and the least time between two answered requests.
inline constexpr std::size_t screenshotMaxBytes = 4 * 1024 * 1024;
inline constexpr std::chrono::seconds screenshotInterval{10};

// orivance/kiosks/<id>/
inline std::string kiosk(const std::string& id) { return std::string(prefix) + id + "/"; }

// orivance/movies/<sha256>
inline std::string movie(const std::string& sha256) { return std::string(movies) + sha256; }

// The kiosk of a kiosk's topic ending in /<leaf>, or "" when the topic is not one.
inline std::string kioskOf(std::string_view topic, std::string_view leaf) {
    if (!topic.starts_with(prefix) || topic.size() < prefix.size() + leaf.size() + 1 ||
        !topic.ends_with(leaf) || topic[topic.size() - leaf.size() - 1] != '/')
        return {};
    return std::string(topic.substr(prefix.size(), topic.size() - prefix.size() - leaf.size() - 1));
}

// The payload keys of a kiosk's status, events, wishes and screenshot requests.
namespace keys {
inline constexpr const char* movie = "movie";
inline constexpr const char* deployed = "deployed";
inline constexpr const char* type = "type";
inline constexpr const char* file = "file";
inline constexpr const char* ok = "ok";
inline constexpr const char* sha256 = "sha256";
inline constexpr const char* reason = "reason";
inline constexpr const char* showing = "showing";
inline constexpr const char* copy = "copy";
inline constexpr const char* seen = "seen";
inline constexpr const char* changed = "changed";
inline constexpr const char* wish = "wish";
inline constexpr const char* source = "source";
inline constexpr const char* request = "request";
inline constexpr const char* bytes = "bytes";
} // namespace keys

// The values of "state" and the "type" of a deployment's answer.
inline constexpr const char* online = "online";
inline constexpr const char* offline = "offline";
inline constexpr const char* deployEvent = "deploy";
// The "type" of a wish's answer and of a screenshot's.
inline constexpr const char* desiredEvent = "desired";
inline constexpr const char* screenshotEvent = "screenshot";

// The values of showing's "copy": the deployed copy, the program folder's, or nothing shown.
inline constexpr const char* copyDeployed = "deployed";
inline constexpr const char* copyProgram = "program";
inline constexpr const char* copyNone = "none";
// The values of a wish's "source".
inline constexpr const char* sourceDeployed = "deployed";
inline constexpr const char* sourceProgram = "program";

} // namespace orivance::fleetTopics
