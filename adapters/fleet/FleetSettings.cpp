/*
 * Builds the broker settings from the configuration and throws a std::runtime_error that names the
 * setting when one cannot work. fromConfig leads: without a broker it reads nothing else, then it
 * parses the address, checks the id, reads the password file if one is named and requires a movies
 * folder. The settings can be moved but not copied, and the destructor wipes the password.
 */
#include "adapters/fleet/FleetSettings.h"

#include "adapters/core/FileDescriptor.h"
#include "controller/interfaces/Secret.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orivance {

namespace {

std::runtime_error settingError(const std::string& what) {
    return std::runtime_error("[fleet] " + what);
}

std::string hostName() {
    // gethostname need not end a shortened name with a zero byte. The zeroed buffer and the size
    // one less than it make sure that one is there.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace

FleetSettings::~FleetSettings() { wipe(password); }

std::string FleetSettings::shown(const std::string& text) {
    constexpr size_t longest = 64;
    if (text.size() <= longest)
        return text;
    // Bytes of the form 10xxxxxx continue a character. If a three-byte character fills bytes 62 to
    // 64, the cut steps back from 64 to 62 and the whole character is left out.
    size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    return text.substr(0, cut) + "…(" + std::to_string(text.size()) + " bytes)";
}

bool FleetSettings::isFleetId(const std::string& id) {
    // "." and ".." would be folders wherever an id names one.
    if (id.empty() || id.size() > 64 || id == "." || id == "..")
        return false;
    for (const char c : id) {
        // The cast is needed because isalnum is undefined for the negative values a plain char may
        // have.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

void FleetSettings::setBroker(const std::string& url) {
    std::string rest;
    if (url.starts_with("mqtt://")) {
        tls = false;
        // The scheme's default port, which stands unless the URL gives one below.
        port = 1883;
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        tls = true;
        port = 8883;
        rest = url.substr(8);
    } else {
        throw settingError("broker=" + url + ": not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    }
    if (rest.ends_with('/'))
        rest.pop_back();
    std::string portText;
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == rest.npos)
            throw settingError("broker=" + url + ": unclosed [");
        // The opening bracket is at index 0, so the host is close - 1 characters long:
        // "[::1]:1884" gives "::1" here and ":1884" as the text after it.
        host = rest.substr(1, close - 1);
        unsigned char address[sizeof(in6_addr)];
        if (::inet_pton(AF_INET6, host.c_str(), address) != 1)
            throw settingError("broker=" + url + ": [" + host + "] is no IPv6 address");
        const std::string after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            throw settingError("broker=" + url + ": text after the host");
        portText = after.empty() ? "" : after.substr(1);
    } else {
        // An IPv6 address needs its brackets: a bare "::1" would split at its first colon, leave
        // an empty host and be refused below.
        const size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        portText = colon == rest.npos ? "" : rest.substr(colon + 1);
    }
    // Refuses a path, a user part or a query that is still in the host. After a port, such text
    // fails the digit test instead.
    if (host.empty() || host.find_first_of("/@?# ") != host.npos)
        throw settingError("broker=" + url + ": no plain host name");
    if (!portText.empty()) {
        // At most five digits keep std::stoi within int. Anything else becomes 0, which the range
        // test refuses just as it does 70000.
        const bool digits =
            portText.size() <= 5 && portText.find_first_not_of("0123456789") == portText.npos;
        const int number = digits ? std::stoi(portText) : 0;
        if (number < 1 || number > 65535)
            throw settingError("broker=" + url + ": port " + portText + " is not 1 to 65535");
        port = number;
    }
}

std::string FleetSettings::brokerUrl() const {
    // A host name cannot hold a colon after setBroker, so a colon marks an IPv6 address that needs
    // its brackets back.
    const bool ipv6 = host.find(':') != host.npos;
    return (tls ? "mqtts://" : "mqtt://") + (ipv6 ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

void FleetSettings::readPasswordFile(const std::string& path) {
    // O_NOFOLLOW refuses a path whose last part is a symbolic link, and O_CLOEXEC keeps the
    // descriptor from programs this process starts.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file)
        throw settingError("password_file=" + path + ": " + std::strerror(errno));
    struct stat info {};
    // Checks the open descriptor rather than the path, so the file checked is the very one read,
    // even if the path is replaced meanwhile. Mask 077 covers all rights of group and others: mode
    // 0640 is refused, 0600 and 0400 pass.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        throw settingError("password_file=" + path +
                           " must be a file of this user that no one else may read (chmod 600)");
    char buffer[1024];
    const ssize_t got = retryOnInterrupt([&] { return ::read(file.get(), buffer, sizeof buffer); });
    if (got < 0)
        throw settingError("password_file=" + path + ": " + std::strerror(errno));
    // The old password goes first, since assign may take new memory and leave the old bytes behind
    // in what it frees.
    wipe(password);
    password.assign(buffer, static_cast<size_t>(got));
    std::memset(buffer, 0, sizeof buffer);
    // One line; its end is not part of the password.
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
}

std::optional<FleetSettings> FleetSettings::fromConfig(const Config& config) {
    const std::string& broker = config.value("fleet/broker");
    if (broker.empty())
        return std::nullopt;
    FleetSettings settings;
    settings.setBroker(broker);
    // If the host name cannot be read it is empty, and the check below refuses it like any other
    // bad id.
    settings.id = config.value("fleet/id").empty() ? hostName() : config.value("fleet/id");
    if (!isFleetId(settings.id))
        throw settingError("id=" + shown(settings.id) +
                           ": use letters, digits, '.', '_' and '-' (at most 64)");
    settings.username = config.value("fleet/username");
    // Without a password file the password stays empty.
    if (!config.value("fleet/password_file").empty())
        settings.readPasswordFile(config.value("fleet/password_file"));
    settings.caFile = config.value("fleet/ca_file");
    settings.movies = config.value("fleet/movies");
    if (settings.movies.empty())
        throw settingError("movies= must name a folder");
    // The type cannot be copied, so this moves the settings into the optional.
    return settings;
}

} // namespace orivance
