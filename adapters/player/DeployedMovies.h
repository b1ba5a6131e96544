#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orivance {

// Movies sent to this kiosk through the fleet, kept in a folder of their own. Each is checked
// before it replaces anything and is then shown instead of the program folder's movie of the same
// name. The program folder itself is never written.
class DeployedMovies {
public:
    static constexpr size_t maxSize = size_t{64} * 1024 * 1024;

    struct Result {
        bool ok = false;
        std::string sha256; // of the stored file
        std::string reason; // why it was refused
    };

    DeployedMovies(std::filesystem::path folder, const std::filesystem::path& programFolder);

    // The two movies of the program folder that a deployment may replace (movieNames::all).
    static bool isMovieName(std::string_view name);

    // The file to show for a local movie path: the deployed copy of a program-folder movie when
    // there is one, else the path itself.
    std::filesystem::path choose(const std::filesystem::path& local) const;

    // Checks a movie (a package the player opens, with index.html, or a Flash movie) and stores
    // it under its name, atomically: the last good copy stays until the new one is complete and
    // on disk. A refused movie changes nothing. Safe on any thread.
    Result store(const std::string& name, std::string_view content) const;

    // Removes the deployed copy of a movie, so that the program folder's is shown again; "" or
    // why it could not. Safe on any thread.
    std::string remove(const std::string& name) const;

    // The SHA-256 of the deployed copy of a movie, if there is one. Reads it whole: not for the
    // event thread.
    std::optional<std::string> sha256(const std::string& name) const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_programFolder;
};

// What the fleet link may ask of the player: which copies of the movies it shows.
class MovieChoice {
public:
    virtual ~MovieChoice() = default;
    // Event thread. From the next load on, a deployed copy of a program-folder movie is shown
    // instead of it; nullptr: the program folder's again. The store must outlive its use.
    virtual void useDeployedMovies(const DeployedMovies* movies) = 0;
    // Event thread. When the movie shown is the program folder's movie of this name, shows it
    // again from its beginning, from the copy chosen now, with the variables a load is given.
    virtual void showAgain(const std::string& name) = 0;
};

} // namespace orivance
