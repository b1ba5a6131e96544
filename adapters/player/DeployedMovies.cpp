/*
 * Checks, stores, removes and hashes movies in one deployment folder, and chooses between a
 * deployed copy and the program folder's movie. A new movie is written to a temporary file in the
 * deployment folder, opened from there with the player's own classes, and only then renamed to its
 * final name. The other methods go by that final name, so they do not meet a half-written movie.
 * Nothing is cached besides the two folder paths: each call sees what is on disk at that moment.
 */
#include "adapters/player/DeployedMovies.h"

#include "adapters/core/FileDescriptor.h"
#include "adapters/player/FlashMovie.h"
#include "adapters/player/MoviePackage.h"
#include "adapters/player/SwfFile.h"
#include "controller/interfaces/MovieNames.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace orivance {

namespace {

namespace fs = std::filesystem;

bool isFlashMovie(std::string_view content) { return SwfFile::hasSignature(content); }

// The player reads entries as it needs them and would only then find damage; a deployment is
// read whole first. Every entry must agree with its directory record and its CRC.
std::string damageIn(const fs::path& file) {
    // The limit counts bytes actually inflated, summed over all entries, so neither a false size
    // in the directory nor many small entries get around it.
    constexpr zip_uint64_t maxUnpacked = zip_uint64_t{1} << 30;
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return "an inconsistent zip archive";
    std::string damage;
    zip_uint64_t unpacked = 0;
    std::vector<char> buffer(1 << 16);
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries && damage.empty(); ++i) {
        zip_stat_t stat;
        zip_file_t* entry =
            zip_stat_index(archive, i, 0, &stat) == 0 ? zip_fopen_index(archive, i, 0) : nullptr;
        if (!entry) {
            damage = "an entry that cannot be opened";
            break;
        }
        // Calling crc32 with a null buffer returns the starting value for the running checksum.
        uLong crc = crc32(0, nullptr, 0);
        zip_int64_t got;
        while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
            unpacked += static_cast<zip_uint64_t>(got);
            if (unpacked > maxUnpacked) {
                damage = "more than 1 GiB unpacked";
                break;
            }
        }
        zip_fclose(entry);
        // The read loop leaves got at 0 at the entry's end and below 0 on a read error. When the
        // size limit stopped it, damage is already set and keeps its text. The checksum is
        // compared only if the directory record has one.
        if (damage.empty() && (got < 0 || ((stat.valid & ZIP_STAT_CRC) && crc != stat.crc)))
            damage = std::string("a damaged entry ") + stat.name;
    }
    zip_discard(archive);
    return damage;
}

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

} // namespace

// The program folder is resolved once, links and ".." included, so that choose can compare it with
// another resolved path. weakly_canonical also accepts a folder that does not exist.
DeployedMovies::DeployedMovies(fs::path folder, const fs::path& programFolder)
    : m_folder(std::move(folder)), m_programFolder(fs::weakly_canonical(programFolder)) {}

bool DeployedMovies::isMovieName(std::string_view name) {
    return std::ranges::find(movieNames::all, name) != movieNames::all.end();
}

fs::path DeployedMovies::choose(const fs::path& local) const {
    const std::string name = local.filename().string();
    std::error_code error;
    // The name alone is not enough: a file of the same name in another folder is shown as it is. A
    // path that cannot be resolved compares as empty.
    if (!isMovieName(name) || fs::weakly_canonical(local.parent_path(), error) != m_programFolder)
        return local;
    const fs::path deployed = m_folder / name;
    return fs::is_regular_file(deployed, error) ? deployed : local;
}

DeployedMovies::Result DeployedMovies::store(const std::string& name,
                                             std::string_view content) const {
    if (!isMovieName(name))
        return {false,
                {},
                "unknown movie name (" + std::string(movieNames::town) + " or " +
                    std::string(movieNames::attract) + ")"};
    if (content.size() > maxSize)
        return {false, {}, "larger than 64 MiB"};
    if (content.empty())
        return {false, {}, "empty"};

    std::error_code error;
    fs::create_directories(m_folder, error);
    if (error)
        return {false, {}, "cannot create " + m_folder.string() + ": " + error.message()};
    std::optional<TemporaryFile> pending;
    try {
        // The temporary file lies in the target folder because a rename cannot cross file systems.
        pending.emplace(m_folder / ".deploy-");
    } catch (const std::system_error& failed) {
        return {
            false, {}, systemError("cannot write in " + m_folder.string(), failed.code().value())};
    }
    // Despite its name, written holds an error number, not a byte count: 0 means success. The file
    // is synced before the rename, or a power cut could leave the final name on incomplete data.
    int written = writeAll(pending->fd(), content);
    if (written == 0)
        written = ::fsync(pending->fd()) == 0 ? pending->close() : errno;
    if (written != 0)
        return {false, {}, systemError("cannot write " + pending->path(), written)};
    // Checked as the player will open it, from the disk, before it replaces anything.
    if (isFlashMovie(content)) {
        // Constructing the movie is the whole check, as its constructor throws for a file it
        // cannot accept; the object itself is not used further.
        try {
            const FlashMovie movie(pending->path());
        } catch (const MovieError& error) {
            return {false, {}, std::string("a Flash movie that cannot be played: ") + error.what()};
        }
    } else {
        try {
            // The constructor shows only that the archive opens and has index.html. Its entries
            // are not unpacked until damageIn reads them.
            const MoviePackage package(pending->path());
            if (const std::string damage = damageIn(pending->path()); !damage.empty())
                return {false, {}, "a movie package with " + damage};
        } catch (const MovieError&) {
            return {false, {}, "neither a movie package with index.html nor a Flash movie"};
        }
    }
    if (const int renamed = pending->renameTo(m_folder / name); renamed != 0)
        return {false, {}, systemError("cannot store " + (m_folder / name).string(), renamed)};
    // The rename itself reaches the disk: a power cut leaves the old file or the new one.
    const FileDescriptor folder(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure here does not turn the result into a refusal, since the new movie is already in
    // place under its name.
    if (folder)
        ::fsync(folder.get());
    const QByteArray hash = QCryptographicHash::hash(
        QByteArrayView(content.data(), static_cast<qsizetype>(content.size())),
        QCryptographicHash::Sha256);
    return {true, hash.toHex().toStdString(), {}};
}

std::string DeployedMovies::remove(const std::string& name) const {
    if (!isMovieName(name))
        return "unknown movie name";
    std::error_code error;
    // Removing a file that is not there sets no error, so the call succeeds when no copy was
    // deployed.
    fs::remove(m_folder / name, error);
    if (error)
        return "cannot remove " + (m_folder / name).string() + ": " + error.message();
    return {};
}

std::optional<std::string> DeployedMovies::sha256(const std::string& name) const {
    if (!isMovieName(name))
        return std::nullopt;
    QFile file(QString::fromStdString((m_folder / name).string()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A missing copy and one that fails while being read give the same answer: no hash.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex().toStdString();
}

} // namespace orivance
