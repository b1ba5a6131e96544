#include "adapters/player/MoviePackage.h"

#include "adapters/player/FlashMovie.h"
#include "adapters/player/SwfFile.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <zip.h>

namespace orivance {

namespace {

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Inflating happens on the window's thread: one piece at a time keeps the work per call small and
// the memory to what the file really holds.
constexpr zip_uint64_t pieceSize = zip_uint64_t{64} * 1024;

} // namespace

MoviePackage::MoviePackage(const std::filesystem::path& file) : m_file(file.string()) {
    if (!std::ifstream(file, std::ios::binary))
        throw MovieError("cannot read " + file.string());
    if (FlashMovie::isFlashMovie(file))
        throw MovieError(file.string() + " is a Flash movie, not an HTML5 package");
    int error = 0;
    m_zip = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (!m_zip)
        throw MovieError(file.string() + " is not an HTML5 movie package");
    if (zip_name_locate(m_zip, "index.html", 0) < 0) {
        zip_discard(m_zip);
        m_zip = nullptr;
        throw MovieError(file.string() + " has no index.html at its root");
    }
}

MoviePackage::~MoviePackage() {
    if (m_zip)
        zip_discard(m_zip);
}

bool MoviePackage::isPackagePath(std::string_view name) {
    if (name.empty() || name.find('\\') != name.npos || name.find('\0') != name.npos)
        return false;
    size_t start = 0;
    while (true) {
        const size_t end = name.find('/', start);
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == name.npos)
            return true;
        start = end + 1;
    }
}

std::optional<std::string> MoviePackage::read(std::string_view name) const {
    if (!isPackagePath(name))
        return std::nullopt;
    const std::string entry(name);
    const zip_int64_t index = zip_name_locate(m_zip, entry.c_str(), 0);
    zip_stat_t stat;
    if (index < 0 || zip_stat_index(m_zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return std::nullopt;
    if (stat.size > maxFileSize)
        throw MovieError(m_file + ": " + entry + " claims " + std::to_string(stat.size) +
                         " bytes, more than the " + std::to_string(maxFileSize >> 20) +
                         " MiB a package file may hold");
    const std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(m_zip, index, 0));
    if (!file)
        throw MovieError(m_file + ": " + entry + " cannot be read: " + zip_strerror(m_zip));
    // The content grows with what the file really holds, one piece at a time: a claimed size is
    // only an upper bound.
    std::string content;
    content.reserve(std::min(stat.size, pieceSize));
    char piece[pieceSize];
    while (true) {
        // One byte past the claimed end: a file holding more than its directory says is damaged,
        // and only at its end does the reader compare the checksum.
        const zip_uint64_t want = std::min(pieceSize, stat.size - content.size() + 1);
        const zip_int64_t read = zip_fread(file.get(), piece, want);
        if (read < 0)
            throw MovieError(m_file + ": " + entry +
                             " is damaged: " + zip_file_strerror(file.get()));
        if (read == 0)
            break;
        if (static_cast<zip_uint64_t>(read) > stat.size - content.size())
            throw MovieError(m_file + ": " + entry + " is damaged: it holds more than the " +
                             std::to_string(stat.size) + " bytes it claims");
        content.append(piece, static_cast<size_t>(read));
    }
    const zip_uint64_t got = content.size();
    if (got != stat.size)
        throw MovieError(m_file + ": " + entry + " is damaged: it holds " + std::to_string(got) +
                         " of the " + std::to_string(stat.size) + " bytes it claims");
    return withCallback(std::move(content));
}

std::string MoviePackage::withCallback(std::string content) {
    if (!SwfFile::hasSignature(content))
        return content;
    try {
        const SwfFile movie(content);
        if (!movie.isActionScript3())
            return movie.withSetVariableCallback();
    } catch (const SwfError&) {
        // Not one the player could take apart: the page's own emulator may make of it what it can.
    }
    return content;
}

} // namespace orivance
