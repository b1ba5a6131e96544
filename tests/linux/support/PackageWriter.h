/*
 * Builds a zip archive on disk with libzip from contents held in memory, and throws
 * std::runtime_error when a step fails.
 */
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <zip.h>

namespace orivance {

// Writes a movie package: a zip archive holding the files given as name and content.
inline void writePackage(const std::filesystem::path& file,
                         const std::map<std::string, std::string>& files) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create " + file.string());
    for (const auto& [name, content] : files) {
        // The final 0 leaves the buffer with the caller: libzip reads it only in zip_close, so
        // files must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive owns a source only once zip_file_add succeeds, so here it is freed by
            // hand.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name + " to " + file.string());
        }
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace orivance
