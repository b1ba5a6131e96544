#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace orivance {

// Writes a movie package: a zip archive holding the files given as name and content.
// Stored (not compressed) files can be damaged by changing their bytes in place.
inline void writePackage(const std::filesystem::path& file,
                         const std::map<std::string, std::string>& files, bool stored = false) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create " + file.string());
    for (const auto& [name, content] : files) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 || (stored && zip_set_file_compression(archive, index, ZIP_CM_STORE, 0))) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name + " to " + file.string());
        }
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write " + file.string());
}

// One stored file of a hand-made archive, with the size its headers claim, which may be a lie.
struct RawZipEntry {
    std::string name;
    std::string data;
    uint64_t claimedSize;
};

// A zip archive built byte by byte, as a hostile one would be: each file stored, with the claimed
// size in its headers and a zip64 field where that size needs one. libzip would not write such.
inline std::string rawZip(const std::vector<RawZipEntry>& entries) {
    const auto put = [](std::string& out, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    std::string local, central;
    for (const RawZipEntry& entry : entries) {
        const bool zip64 = entry.claimedSize >= 0xffffffff;
        std::string extra;
        if (zip64) {
            put(extra, 1, 2); // zip64 extended information: the uncompressed size
            put(extra, 8, 2);
            put(extra, entry.claimedSize, 8);
        }
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                               static_cast<uInt>(entry.data.size()));
        const auto header = [&](std::string& out) {
            put(out, zip64 ? 45 : 20, 2); // version needed
            put(out, 0, 2);               // flags
            put(out, 0, 2);               // stored
            put(out, 0, 4);               // time and date
            put(out, crc, 4);
            put(out, entry.data.size(), 4);
            put(out, zip64 ? 0xffffffff : entry.claimedSize, 4);
            put(out, entry.name.size(), 2);
            put(out, extra.size(), 2);
        };
        const size_t offset = local.size();
        put(local, 0x04034b50, 4);
        header(local);
        local += entry.name + extra + entry.data;
        put(central, 0x02014b50, 4);
        put(central, 45, 2); // made by
        header(central);
        put(central, 0, 2); // comment
        put(central, 0, 2); // disk
        put(central, 0, 2); // internal attributes
        put(central, 0, 4); // external attributes
        put(central, offset, 4);
        central += entry.name + extra;
    }
    std::string end;
    put(end, 0x06054b50, 4);
    put(end, 0, 4); // disks
    put(end, entries.size(), 2);
    put(end, entries.size(), 2);
    put(end, central.size(), 4);
    put(end, local.size(), 4);
    put(end, 0, 2); // comment
    return local + central + end;
}

} // namespace orivance
