#pragma once

#include <map>
#include <string>

namespace orivance {

// The kiosk's configuration file, read once. Every key has a default that serves a real kiosk.
class Config {
public:
    // Reads $ORIVANCE_KIOSK_CONFIG, else /etc/orivance-kiosk/kiosk.conf; a missing file leaves
    // every key at its default.
    static Config load();

    // Reads the file at path.
    explicit Config(const std::string& path);

    // The value of "section/key"; throws std::out_of_range for a key the kiosk does not know.
    const std::string& value(const std::string& key) const { return m_values.at(key); }

    // The drive letters (upper case) of [drives] that name a folder.
    std::map<char, std::string> drives() const;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::map<std::string, std::string> m_values;
};

} // namespace orivance
