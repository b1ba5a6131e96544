#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orivance {

// Turns the kiosk's Windows-style paths into local ones. "\" and "/" both separate; a drive path
// ("C:\WINNT\System32") lies below the folder configured for its letter. Each component is matched
// without regard to letter case against what is on disk, as the kiosk's paths expect.
class LocalPaths {
public:
    explicit LocalPaths(std::map<char, std::string> drives) : m_drives(std::move(drives)) {}

    // The local path, or nothing for a drive that is not configured or a drive path that climbs
    // out of its folder.
    std::optional<std::filesystem::path> resolve(const std::string& path) const;

private:
    std::map<char, std::string> m_drives;
};

} // namespace orivance
