/*
 * Builds one table of "section/key" values in layers: the defaults, then the main file, then its
 * drop-ins in name order, each replacing what came before. For each file read() fetches the bytes,
 * parse() splits them into lines and checks the keys, and parseValue() decodes what follows the
 * '='. load() chooses the path and settles COM1 last, once it is known whether a file set it.
 * Reading checks syntax and key names only; whether a value makes sense is for its user to decide,
 * who reports a bad one through invalid().
 */
#include "adapters/core/Config.h"

#include "adapters/core/FileDescriptor.h"

#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace orivance {

namespace {

// Also the list of known keys: parse() refuses a key that is not here, apart from drive letters,
// and value() throws for it. A new setting therefore needs an entry, even if its default is empty.
const std::map<std::string, std::string> defaults{
    {"window/mode", "fullscreen"},         // fullscreen | window (framed, for desktops)
    {"display/rotation", "0"},             // 0 | 90 | 180 | 270, clockwise (the compositor's)
    {"display/outputs", "all"},            // all (one screen across them) | last (plugged)
    {"display/screen_off", ""},            // empty: never | HH:MM-HH:MM, local time
    {"serial/COM1", "/dev/ttyS0"},         // the device behind COM1
    {"msr/MSR1", ""},                      // empty: not configured | serial:DEV | evdev:DEV
    {"ports/device", "/dev/port"},         // a plain 64 KiB file simulates the port space
    {"printer/output", "default"},         // default | cups:QUEUE | pdf:DIR | escpos:...
    {"printer/width", "576"},              // an ESC/POS printer's dots to a line: 576 or 384
    {"drives/C", ""},                      // the folder standing for drive C:
    {"shop/host", "www.orivance.example"}, // the printed web address: host ...
    {"shop/page", "portal.html"},          // ... and page
    {"diagnostics/trace", ""},             // a file for one JSON line per platform event
    {"performance/cpus", "one"},           // one (the CPU the kiosk starts on) | all
    {"performance/cpu_dma_latency", ""},   // empty: the CPUs sleep as they may | microseconds
    {"staff/code", ""},                    // digits; empty: the staff cannot leave from the page
    {"fleet/broker", ""}, // empty: no fleet link | mqtt://HOST[:PORT] | mqtts://...
    {"fleet/id", ""},     // empty: the host name
    {"fleet/username", ""},
    {"fleet/password_file", ""}, // readable by the kiosk's user alone
    {"fleet/ca_file", ""},       // mqtts: the broker's CA; empty: the system's CAs
    {"fleet/movies", "/var/lib/orivance-kiosk/movies"}, // deployed movies
};

// "drives/" has 7 characters, so a size of 8 means exactly one letter: "drives/D" is known,
// "drives/DE" is not. Letters other than C have no default, so value() throws for them until a
// file sets them.
bool knownKey(const std::string& key) {
    return defaults.contains(key) ||
           (key.size() == 8 && key.starts_with("drives/") && std::isalpha(key[7]));
}

// Returns a view into text, which must outlive it. Text of blanks alone gives an empty view;
// otherwise the second search is sure to find a character.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == text.npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value after '=': quoted parts, escapes, a comment after ';', items between commas.
// Returns the text, or throws std::invalid_argument saying what is wrong.
std::string parseValue(std::string_view text) {
    // value collects the finished items and their commas, item the raw characters of the current
    // one, blanks included until endItem() cuts them.
    std::string value;
    std::string item;
    // Spaces at an item's ends go, but not quoted or escaped ones: where those begin and end.
    size_t keptFrom = std::string::npos, keptTo = 0;
    // Adds a character that trimming must not remove and widens the protected range to include it.
    // keptFrom at npos means the item has none yet.
    const auto keep = [&](char c) {
        keptFrom = std::min(keptFrom, item.size());
        item += c;
        keptTo = item.size();
    };
    const auto endItem = [&] {
        // Trims the item, then widens the cut to the protected range. For the text ` "a " ;x` the
        // item is a blank, a, and two blanks: trimming alone gives 1 to 2, the protected range is
        // 1 to 3, and the result is "a " with its quoted blank. An item of unquoted blanks gets
        // begin at its size and end 0, so nothing is appended.
        size_t begin = std::min(item.find_first_not_of(" \t"), item.size());
        const size_t last = item.find_last_not_of(" \t");
        size_t end = last == item.npos ? 0 : last + 1;
        if (keptFrom != item.npos) {
            begin = std::min(begin, keptFrom);
            end = std::max(end, keptTo);
        }
        if (begin < end)
            value.append(item, begin, end - begin);
        item.clear();
        keptFrom = item.npos;
        keptTo = 0;
    };
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Quotes only switch the mode and are not stored, so quoted and plain parts join:
            // "a;"b becomes a;b.
            quoted = !quoted;
        } else if (c == '\\') {
            // Escapes are handled before the test for quotes, so they work inside and outside
            // them. The bounds test makes text[i] valid for the rest of this branch.
            if (++i == text.size())
                throw std::invalid_argument("a line that ends in a backslash (continued lines are "
                                            "not supported)");
            static const std::map<char, char> escapes{
                {'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                {'v', '\v'}, {'"', '"'},  {'\'', '\''}, {'\\', '\\'}, {'?', '?'}};
            if (const auto escape = escapes.find(text[i]); escape != escapes.end()) {
                keep(escape->second);
            } else if (text[i] == 'x') {
                int byte = 0, digits = 0;
                // Takes two digits at most: in \x41B, 4 * 16 + 1 gives 65, which is 'A', and the B
                // stays an ordinary character.
                while (digits < 2 && i + 1 < text.size() && hexDigit(text[i + 1]) >= 0) {
                    byte = byte * 16 + hexDigit(text[++i]);
                    ++digits;
                }
                if (digits == 0)
                    throw std::invalid_argument("\\x without hexadecimal digits");
                keep(static_cast<char>(byte));
            } else {
                throw std::invalid_argument(std::string("an unknown escape \\") + text[i]);
            }
        } else if (quoted) {
            keep(c);
        } else if (c == ';') {
            break;
        } else if (c == ',') {
            // Ends the item before the comma is added, so "a , b" becomes "a,b" and an empty item
            // between two commas stays. A quoted comma goes through keep() and looks the same in
            // the result.
            endItem();
            value += ',';
        } else {
            item += c;
        }
    }
    if (quoted)
        throw std::invalid_argument("a quote that is not closed on its line");
    // The last item has no comma after it to end it.
    endItem();
    return value;
}

} // namespace

Config Config::load() {
    const char* path = std::getenv("ORIVANCE_KIOSK_CONFIG");
    // A variable that is set but empty counts as unset.
    Config config(path && *path ? path : "/etc/orivance-kiosk/kiosk.conf");
    // Asks m_given and not the value, because a file that names /dev/ttyS0 must win although it
    // equals the default. If the list of consoles cannot be read, active stays empty and COM1 is
    // /dev/ttyS0.
    if (!config.m_given.contains("serial/COM1")) {
        std::ifstream consoles("/sys/class/tty/console/active");
        std::string active;
        std::getline(consoles, active);
        config.m_values["serial/COM1"] = defaultCom1(active);
    }
    return config;
}

std::string Config::defaultCom1(std::string_view consoles) {
    for (size_t begin = 0; begin < consoles.size();) {
        // Compares whole words, so "ttyS0" is not found inside a longer name. For "tty0 ttyS0" the
        // words are 0 to 4 and 5 to 10, and the second gives /dev/ttyS1. The last word has no
        // blank after it, hence the min.
        const size_t end = std::min(consoles.find(' ', begin), consoles.size());
        if (consoles.substr(begin, end - begin) == "ttyS0")
            return "/dev/ttyS1";
        begin = end + 1;
    }
    return "/dev/ttyS0";
}

Config::Config(const std::string& path) : m_path(path), m_values(defaults) {
    // The result is ignored: without the main file the defaults stand, and the drop-ins are still
    // read.
    read(path);
    const std::filesystem::path folder = path + ".d";
    std::vector<std::string> dropIns;
    std::error_code error;
    // A folder that cannot be opened gives an empty loop and sets error, which is judged
    // afterwards: a missing folder is normal, other errors are not.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".conf") && !name.starts_with("."))
            dropIns.push_back(entry.path().string());
    }
    if (error && error != std::errc::no_such_file_or_directory)
        throw ConfigError("configuration folder " + folder.string() +
                          " cannot be read: " + error.message());
    // A directory is listed in no set order, and the last file to set a key wins. Sorting is by
    // character, so 10-a.conf comes before 9-b.conf.
    std::sort(dropIns.begin(), dropIns.end());
    for (const auto& dropIn : dropIns)
        read(dropIn);
}

bool Config::read(const std::string& path) {
    FileDescriptor fd;
    try {
        fd = openChecked(path, O_RDONLY, FileKinds::regular);
    } catch (const std::system_error& error) {
        // std::system_error is itself a std::runtime_error, so this handler must stand first. The
        // second one takes openChecked()'s refusal of something that is not a regular file.
        if (error.code() == std::errc::no_such_file_or_directory)
            return false;
        throw ConfigError("configuration " + path + " cannot be read: " + error.what());
    } catch (const std::runtime_error& error) {
        throw ConfigError("configuration " + path + " cannot be read: " + error.what());
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got =
            retryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got < 0)
            throw ConfigError("configuration " + path + " cannot be read: " + std::strerror(errno));
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        // Checked after each chunk, so an endless or huge file costs at most one buffer beyond the
        // limit. A file of exactly maxFileSize bytes is accepted.
        if (text.size() > maxFileSize)
            throw ConfigError("configuration " + path + " is larger than " +
                              std::to_string(maxFileSize) + " bytes");
    }
    parse(text, path);
    // Only after parse() has succeeded, so files() lists no file that was refused.
    m_files.push_back(path);
    return true;
}

Config Config::fromText(std::string_view text, const std::string& path) {
    Config config;
    config.m_path = path;
    // The private constructor leaves the table empty, so the defaults must be copied before
    // parsing. No drop-ins are read here, and an unset COM1 keeps the table's default.
    config.m_values = defaults;
    config.parse(text, path);
    return config;
}

void Config::parse(std::string_view text, const std::string& path) {
    // Local to one call, which is what limits the rule against repeated keys to a single file.
    std::map<std::string, int> givenOn;
    std::string section;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline takes all the remaining text, which ends the loop.
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
        const auto fail = [&](const std::string& why) {
            return ConfigError("configuration " + path + ":" + std::to_string(number) + ": " + why);
        };
        // trimmed() removes only blanks and tabs, so the CR of a CRLF ending has to go here, or a
        // section line would not end in ']'.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Only whether the line decodes matters; the text stays as it is.
        QStringDecoder utf8(QStringDecoder::Utf8);
        // The conversion to QString is what runs the decoder, so hasError() means something only
        // after it, although the string itself is not used.
        const QString decoded =
            utf8.decode(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
        if (utf8.hasError() || line.find('\0') != line.npos)
            throw fail("not UTF-8 text");
        line = trimmed(line);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                throw fail("a section without its closing ']'");
            // The name is not checked here but with the first key under it. A key before any
            // section gets an empty section name and is refused as unknown.
            section = trimmed(line.substr(1, line.size() - 2));
            continue;
        }
        // The first '=' divides the line; later ones belong to the value.
        const auto equals = line.find('=');
        if (equals == line.npos)
            throw fail("neither a [section] nor key=value");
        const std::string key = section + "/" + std::string(trimmed(line.substr(0, equals)));
        if (!knownKey(key))
            throw fail("[" + section + "] has no key \"" + key.substr(section.size() + 1) + "\"");
        // emplace() leaves an existing entry alone and returns it, so given->second is the line
        // where the key first stood.
        if (const auto [given, added] = givenOn.emplace(key, number); !added)
            throw fail("[" + section + "] " + key.substr(section.size() + 1) +
                       " is given again (first on line " + std::to_string(given->second) + ")");
        m_given.insert(key);
        m_givenAt[key] = path + ":" + std::to_string(number);
        try {
            m_values[key] = parseValue(line.substr(equals + 1));
        } catch (const std::invalid_argument& error) {
            throw fail(error.what());
        }
        // A path would end at it without a word.
        if (m_values[key].find('\0') != std::string::npos)
            throw fail("\\x00 in a value");
    }
}

ConfigError Config::invalid(const std::string& key, const std::string& why) const {
    const auto slash = key.find('/');
    std::string text =
        "[" + key.substr(0, slash) + "] " + key.substr(slash + 1) + "=" + value(key) + ": " + why;
    if (const auto given = m_givenAt.find(key); given != m_givenAt.end())
        text = "configuration " + given->second + ": " + text;
    return ConfigError(text);
}

std::string Config::staffCode() const {
    const std::string& code = value("staff/code");
    if (!code.empty() && (code.size() < 4 || code.size() > 12 ||
                          code.find_first_not_of("0123456789") != std::string::npos))
        throw ConfigError("[staff] code= must be 4 to 12 digits");
    return code;
}

std::map<char, std::string> Config::drives() const {
    std::map<char, std::string> drives;
    // Keys keep the case they were written in, so "drives/D" and "drives/d" are two entries for
    // one drive. The map visits capitals first, so the lower-case one wins if it names a folder.
    // An empty value leaves the drive out.
    for (const auto& [key, folder] : m_values) {
        if (key.size() == 8 && key.starts_with("drives/") && std::isalpha(key[7]) &&
            !folder.empty())
            drives[static_cast<char>(std::toupper(key[7]))] = folder;
    }
    return drives;
}

} // namespace orivance
