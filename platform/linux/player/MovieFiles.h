#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orivance {

// The files of the movie being shown, as the page names them under the private scheme.
class MovieFiles {
public:
    virtual ~MovieFiles() = default;

    // The contents of the file at a path such as "art/sun.svg"; nothing when the path names no
    // file of the movie.
    virtual std::optional<std::string> read(std::string_view name) const = 0;
};

} // namespace orivance
