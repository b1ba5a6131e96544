#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orivance {

// A configuration file that exists but cannot be read whole: the kiosk must not start on a part of
// it. The message names the file and, where there is one, the line.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The kiosk's configuration file, read once. Every key has a default that serves a real kiosk.
//
// The file is INI text as QSettings writes it, read strictly: "[section]" lines, "key=value"
// lines, and comment lines starting with ';' or '#'. A value may be quoted ("a;b") and may use
// the escapes \" \\ \n \t \r \xHH; outside quotes, ';' starts a comment and commas separate items,
// which are joined again with ',' (spaces around them go). Anything else, an unknown section or
// key, or a key given twice in one file is an error.
//
// After the file come its drop-ins, PATH.d/*.conf in name order: a site's settings, each file
// read as strictly, a later one may set a key again.
class Config {
public:
    // Reads $ORIVANCE_KIOSK_CONFIG, else /etc/orivance-kiosk/kiosk.conf, and its drop-ins; a
    // missing file leaves every key at its default. COM1 left unset is the first serial port that
    // is not the system's console. Throws ConfigError.
    static Config load();

    // Reads the file at path and its drop-ins; throws ConfigError.
    explicit Config(const std::string& path);

    // The device for an unset COM1, given the system's consoles
    // (/sys/class/tty/console/active): /dev/ttyS0, or /dev/ttyS1 where ttyS0 is a console.
    static std::string defaultCom1(std::string_view consoles);

    // The files read, in order (the drop-ins after the file).
    const std::vector<std::string>& files() const { return m_files; }

    // Reads configuration text; path names it in messages. Throws ConfigError.
    static Config fromText(std::string_view text, const std::string& path);

    // The value of "section/key"; throws std::out_of_range for a key the kiosk does not know.
    const std::string& value(const std::string& key) const { return m_values.at(key); }

    // The error for the value of "section/key", naming the file and line that gave it.
    ConfigError invalid(const std::string& key, const std::string& why) const;

    // The staff's code for leaving the kiosk from the page: empty, or 4 to 12 digits (else
    // ConfigError).
    std::string staffCode() const;

    // The drive letters (upper case) of [drives] that name a folder.
    std::map<char, std::string> drives() const;

    const std::string& path() const { return m_path; }

    // The largest configuration file read: a kiosk's is some hundred bytes.
    static constexpr size_t maxFileSize = 1 << 20;

private:
    Config() = default;
    // Reads one file into the values; false where it does not exist.
    bool read(const std::string& path);
    void parse(std::string_view text, const std::string& path);

    std::string m_path;
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_files;
    std::set<std::string> m_given;
    // Where each given key was last set: FILE:LINE.
    std::map<std::string, std::string> m_givenAt;
};

} // namespace orivance
