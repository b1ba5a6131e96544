/*
 * Loads a whole SWF and has SwfFile take it apart, turning its errors into MovieError with the
 * file's path. What SwfFile finds decides whether the bytes are replaced by a version with the
 * callback, and sets the flags.
 */
#include "adapters/player/FlashMovie.h"

#include "adapters/player/MovieFiles.h"
#include "adapters/player/SwfFile.h"

#include <fstream>
#include <iterator>

namespace orivance {

bool FlashMovie::isFlashMovie(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[3] = {};
    in.read(head, sizeof head);
    // The count keeps a file shorter than three bytes from being judged by the zeros left in head.
    return in.gcount() == 3 && SwfFile::hasSignature(std::string_view(head, 3));
}

FlashMovie::FlashMovie(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw MovieError("cannot read " + file.string());
    m_bytes.assign(std::istreambuf_iterator<char>(in), {});
    try {
        const SwfFile movie(m_bytes);
        m_sound = movie.makesSound();
        // The bytes stay as read, and both callback flags stay false.
        if (movie.isActionScript3())
            return;
        m_bytes = movie.withSetVariableCallback();
        m_callback = true;
        m_prefixed = movie.version() < 9;
    } catch (const SwfError& error) {
        throw MovieError(file.string() + " is a Flash movie that cannot be played: it " +
                         error.what());
    }
}

} // namespace orivance
