/*
 * Reads the files of an HTML5 movie straight from its zip archive. The constructor either leaves
 * an open archive with an index.html or throws, so read() can use m_zip without testing it.
 */
#include "platform/linux/player/MoviePackage.h"

#include "platform/linux/player/FlashMovie.h"

#include <fstream>
#include <zip.h>

namespace orivance {

MoviePackage::MoviePackage(const std::filesystem::path& file) {
    if (!std::ifstream(file, std::ios::binary))
        throw MovieError("cannot read " + file.string());
    if (FlashMovie::isFlashMovie(file))
        throw MovieError(file.string() + " is a Flash movie, not an HTML5 package");
    int error = 0;
    m_zip = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (!m_zip)
        throw MovieError(file.string() + " is not an HTML5 movie package");
    if (zip_name_locate(m_zip, "index.html", 0) < 0) {
        // A destructor does not run for an object whose constructor throws, so the archive is
        // released here.
        zip_discard(m_zip);
        m_zip = nullptr;
        throw MovieError(file.string() + " has no index.html at its root");
    }
}

MoviePackage::~MoviePackage() {
    if (m_zip)
        zip_discard(m_zip);
}

// Checks the parts between slashes one by one: "art/sun.svg" gives "art" and "sun.svg" and passes.
// A leading, doubled or trailing slash produces an empty part and fails.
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
    // The unpacked size must be known, because the buffer is allocated from it.
    if (index < 0 || zip_stat_index(m_zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return std::nullopt;
    zip_file_t* file = zip_fopen_index(m_zip, index, 0);
    if (!file)
        return std::nullopt;
    std::string content(stat.size, '\0');
    const zip_int64_t got = zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    // A short read counts as no file, so a caller never receives part of one.
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size)
        return std::nullopt;
    return content;
}

} // namespace orivance
