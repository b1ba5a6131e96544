/*
 * Builds the settings as one flat map of "section/key" to text. The built-in defaults go in first
 * and QSettings then lays the file's values over them, so a key the file leaves out keeps its
 * default. Keys without a default are stored too, and drives() picks its entries out of the same
 * map.
 */
#include "platform/linux/Config.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <cctype>
#include <cstdlib>

namespace {

const std::map<std::string, std::string> defaults{
    {"window/mode", "fullscreen"},
    {"serial/COM1", "/dev/ttyS0"},
    {"msr/MSR1", ""},
    {"ports/device", "/dev/port"},
    {"printer/output", "default"},
    {"drives/C", ""},
    {"shop/host", "www.orivance.example"},
    {"shop/page", "portal.html"},
    {"diagnostics/trace", ""},
};

} // namespace

// An empty variable counts as an unset one.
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

std::map<char, std::string> Config::drives() const {
    std::map<char, std::string> drives;
    for (const auto& [key, folder] : m_values) {
        // Eight characters are "drives/" and one letter. Upper case sorts first in the map, so a
        // folder under "drives/c" replaces one under "drives/C".
        if (key.size() == 8 && key.starts_with("drives/") && std::isalpha(key[7]) &&
            !folder.empty())
            drives[static_cast<char>(std::toupper(key[7]))] = folder;
    }
    return drives;
}
