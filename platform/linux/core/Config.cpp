#include "platform/linux/core/Config.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <cctype>
#include <cstdlib>

namespace orivance {

namespace {

const std::map<std::string, std::string> defaults{
    {"window/mode", "fullscreen"},         // fullscreen | window (framed, for desktops)
    {"serial/COM1", "/dev/ttyS0"},         // the device behind COM1
    {"msr/MSR1", ""},                      // empty: not configured | serial:DEV | evdev:DEV
    {"ports/device", "/dev/port"},         // a plain 64 KiB file simulates the port space
    {"printer/output", "default"},         // default | cups:QUEUE | pdf:DIR
    {"drives/C", ""},                      // the folder standing for drive C:
    {"shop/host", "www.orivance.example"}, // the printed web address: host ...
    {"shop/page", "portal.html"},          // ... and page
    {"diagnostics/trace", ""},             // a file for one JSON line per platform event
    {"fleet/broker", ""}, // empty: no fleet link | mqtt://HOST[:PORT] | mqtts://...
    {"fleet/id", ""},     // empty: the host name
    {"fleet/username", ""},
    {"fleet/password_file", ""}, // readable by the kiosk's user alone
    {"fleet/ca_file", ""},       // mqtts: the broker's CA; empty: the system's CAs
    {"fleet/movies", "/var/lib/orivance-kiosk/movies"}, // deployed movies
};

} // namespace

Config Config::load() {
    const char* path = std::getenv("ORIVANCE_KIOSK_CONFIG");
    return Config(path && *path ? path : "/etc/orivance-kiosk/kiosk.conf");
}

Config::Config(const std::string& path) : m_path(path), m_values(defaults) {
    if (!QFileInfo::exists(QString::fromStdString(path)))
        return;
    QSettings file(QString::fromStdString(path), QSettings::IniFormat);
    for (const QString& key : file.allKeys()) {
        // An unquoted value with commas reads as a list; the kiosk's values are plain text.
        const QVariant value = file.value(key);
        const QString text = value.typeId() == QMetaType::QStringList
                                 ? value.toStringList().join(',')
                                 : value.toString();
        m_values[key.toStdString()] = text.trimmed().toStdString();
    }
}

// "drives/C" and "drives/c" are separate keys to parse(). Both end up as 'C' here, and the
// lower-case one wins if it names a folder, because it sorts later.
std::map<char, std::string> Config::drives() const {
    std::map<char, std::string> drives;
    for (const auto& [key, folder] : m_values) {
        if (key.size() == 8 && key.starts_with("drives/") && std::isalpha(key[7]) &&
            !folder.empty())
            drives[static_cast<char>(std::toupper(key[7]))] = folder;
    }
    return drives;
}

} // namespace orivance
