#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orivance {

// Why a movie file, or a file inside it, cannot be shown: missing, unreadable, a Flash movie
// that cannot be played, no HTML5 package, damaged or too large.
class MovieError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The files of the movie being shown, as the page names them under the private scheme.
class MovieFiles {
public:
    virtual ~MovieFiles() = default;

    // The contents of the file at a path such as "art/sun.svg"; nothing when the path names no
    // file of the movie. Throws MovieError when the file is there but cannot be served whole.
    virtual std::optional<std::string> read(std::string_view name) const = 0;
};

} // namespace orivance
