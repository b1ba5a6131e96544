#pragma once

#include "adapters/player/MovieFiles.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct zip;

namespace orivance {

// A movie file: a zip archive with index.html at its root, read in place. What a presentation
// can name is limited to the archive's own files.
class MoviePackage : public MovieFiles {
public:
    // Opens the file; throws MovieError when it is not a package that can be shown.
    explicit MoviePackage(const std::filesystem::path& file);
    ~MoviePackage() override;
    MoviePackage(const MoviePackage&) = delete;
    MoviePackage& operator=(const MoviePackage&) = delete;

    // The largest file a package may hold. The archive's directory says how large each file is,
    // but the archive comes from outside: nothing larger is taken into memory on its word.
    static constexpr uint64_t maxFileSize = uint64_t{64} << 20;

    // The contents of the file at a package path such as "art/sun.svg"; nothing when the path is
    // not a plain relative path or names no file of the archive. Throws MovieError when the file
    // is there but cannot be served whole: larger than maxFileSize, or damaged. A Flash movie
    // (ActionScript 1/2) comes with the SetVariable callback, as the player's own do.
    std::optional<std::string> read(std::string_view name) const override;

    // True for a relative path of plain components: no "", "." or "..", no "\" and no NUL.
    static bool isPackagePath(std::string_view name);

private:
    static std::string withCallback(std::string content);

    std::string m_file;
    zip* m_zip = nullptr;
};

} // namespace orivance
