/*
 * Walks a kiosk path downwards from a starting folder, replacing each component with the entry on
 * disk that matches it. The start is the drive letter's configured folder, the root or the current
 * folder, and each matched entry is where the next component is looked up. A component with no
 * match stays as written, so the path of a file still to be created resolves too.
 */
#include "adapters/files/LocalPaths.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

namespace orivance {

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (c == '\\' || c == '/') {
            // Repeated, leading and trailing separators add no component: "\WINNT\\System32\"
            // gives WINNT and System32.
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// The entry of folder named like part: the exact name if it exists, else the first match in
// sorted order, else part itself.
std::string matchEntry(const std::filesystem::path& folder, const std::string& part) {
    std::error_code error;
    if (std::filesystem::exists(folder / part, error))
        return part;
    std::vector<std::string> matches;
    // A folder that cannot be listed sets error and yields no entries, so part comes back
    // unchanged.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (equalIgnoringCase(name, part))
            matches.push_back(name);
    }
    if (matches.empty())
        return part;
    // Directory order is arbitrary, so the smallest name decides: for readme, README wins over
    // Readme.
    return *std::min_element(matches.begin(), matches.end());
}

} // namespace

std::optional<std::filesystem::path> LocalPaths::resolve(const std::string& path) const {
    std::filesystem::path local = "/";
    std::string rest = path;
    const bool drivePath =
        path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    if (drivePath) {
        const auto drive = m_drives.find(static_cast<char>(std::toupper(path[0])));
        if (drive == m_drives.end())
            return std::nullopt;
        local = drive->second;
        rest = path.substr(2);
    } else if (!path.empty() && path[0] != '\\' && path[0] != '/') {
        local = std::filesystem::current_path();
    }
    for (const std::string& part : components(rest)) {
        // Refuses even a ".." that would stay inside the drive's folder, such as "C:\a\..\b".
        if (drivePath && part == "..")
            return std::nullopt;
        local /= matchEntry(local, part);
    }
    return local;
}

} // namespace orivance
