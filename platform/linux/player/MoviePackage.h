#pragma once

#include "platform/linux/player/MovieFiles.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct zip;

namespace orivance {

// Why a movie file cannot be shown: missing, unreadable, a Flash movie, or no HTML5 package.
class MovieError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A movie file: a zip archive with index.html at its root, read in place. What a presentation
// can name is limited to the archive's own files.
class MoviePackage : public MovieFiles {
public:
    // Opens the file; throws MovieError when it is not a package that can be shown.
    explicit MoviePackage(const std::filesystem::path& file);
    ~MoviePackage() override;
    MoviePackage(const MoviePackage&) = delete;
    MoviePackage& operator=(const MoviePackage&) = delete;

    // The contents of the file at a package path such as "art/sun.svg"; nothing when the path is
    // not a plain relative path or names no file of the archive.
    std::optional<std::string> read(std::string_view name) const override;

    // True for a relative path of plain components: no "", "." or "..", no "\" and no NUL.
    static bool isPackagePath(std::string_view name);

private:
    zip* m_zip = nullptr;
};

} // namespace orivance
