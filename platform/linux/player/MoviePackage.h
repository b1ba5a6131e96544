#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct zip;

namespace orivance {

// Why a movie file, or a file inside it, cannot be shown: missing, unreadable, a Flash movie, no
// HTML5 package, damaged or too large.
class MovieError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A movie file: a zip archive with index.html at its root, read in place. What a presentation
// can name is limited to the archive's own files.
class MoviePackage {
public:
    // Opens the file; throws MovieError when it is not a package that can be shown.
    explicit MoviePackage(const std::filesystem::path& file);
    ~MoviePackage();
    MoviePackage(const MoviePackage&) = delete;
    MoviePackage& operator=(const MoviePackage&) = delete;

    // The largest file a package may hold. The archive's directory says how large each file is,
    // but the archive comes from outside: nothing larger is taken into memory on its word.
    static constexpr uint64_t maxFileSize = uint64_t{64} << 20;

    // The contents of the file at a package path such as "art/sun.svg"; nothing when the path is
    // not a plain relative path or names no file of the archive. Throws MovieError when the file
    // is there but cannot be served whole: larger than maxFileSize, or damaged.
    std::optional<std::string> read(std::string_view name) const;

    // True for a relative path of plain components: no "", "." or "..", no "\" and no NUL.
    static bool isPackagePath(std::string_view name);

private:
    std::string m_file;
    zip* m_zip = nullptr;
};

} // namespace orivance
