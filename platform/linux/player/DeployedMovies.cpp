/*
 * Keeps replacement movies in a folder of their own and picks them over the program folder's
 * copies. store() writes the content to a temporary file in that folder, checks it, and renames it
 * over the final name, so choose() finds either the previous movie or a complete new one. Each
 * early return from store() lets PendingFile delete the temporary file. Only the names accepted by
 * isMovieName() can be stored or replaced.
 */
#include "platform/linux/player/DeployedMovies.h"

#include "platform/linux/player/MoviePackage.h"

#include <QCryptographicHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace orivance {

namespace {

namespace fs = std::filesystem;

// The size test comes first so that the three indexed characters exist.
bool isFlashMovie(std::string_view content) {
    return content.size() >= 8 && (content[0] == 'F' || content[0] == 'C' || content[0] == 'Z') &&
           content[1] == 'W' && content[2] == 'S';
}

// A file descriptor that closes itself.
class FileHandle {
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A file being written beside its final name; removed unless it was put in place.
class PendingFile {
public:
    // The file is created in the target's own folder because rename() cannot move a file between
    // file systems. If creation fails, m_path stays empty and the destructor has nothing to
    // remove.
    explicit PendingFile(const fs::path& folder) {
        std::string pattern = (folder / ".deploy-XXXXXX").string();
        m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (m_fd >= 0)
            m_path = pattern;
    }
    ~PendingFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool opened() const { return m_fd >= 0; }
    const fs::path& path() const { return m_path; }

    bool writeAll(std::string_view content) {
        while (!content.empty()) {
            const ssize_t written = ::write(m_fd, content.data(), content.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            content.remove_prefix(static_cast<size_t>(written));
        }
        // Success means synced and closed. The exchange sets m_fd to -1 before close() runs, so
        // the destructor does not close the number again; when fsync() fails, the descriptor is
        // still held and the destructor closes it.
        return ::fsync(m_fd) == 0 && ::close(std::exchange(m_fd, -1)) == 0;
    }

    bool putAt(const fs::path& target) {
        if (::rename(m_path.c_str(), target.c_str()) != 0)
            return false;
        // From here the file belongs to its final name, and an empty path stops the destructor
        // from deleting it.
        m_path.clear();
        return true;
    }

private:
    int m_fd = -1;
    fs::path m_path;
};

// The player reads entries as it needs them and would only then find damage; a deployment is
// read whole first. Every entry must agree with its directory record and its CRC.
std::string damageIn(const fs::path& file) {
    // The limit covers all entries together and counts the bytes really unpacked, not the sizes
    // the archive states: two entries of 600 MiB each stop the check within the second one.
    constexpr zip_uint64_t maxUnpacked = zip_uint64_t{1} << 30;
    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's directory with the headers of its entries
    // and refuse to open it when they disagree.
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
        // crc32() with a null buffer gives the starting value; each block read is then folded into
        // it, so the entry never has to fit in memory.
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
        // A negative count means reading or unpacking failed. The CRC is compared only where the
        // directory has one, and damage already noted, such as the size limit, keeps its own
        // message.
        if (damage.empty() && (got < 0 || ((stat.valid & ZIP_STAT_CRC) && crc != stat.crc)))
            damage = std::string("a damaged entry ") + stat.name;
    }
    zip_discard(archive);
    return damage;
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

} // namespace

// The program folder is brought into canonical form once, so choose() can compare folders even
// when a path reaches them through a symbolic link or "..".
DeployedMovies::DeployedMovies(fs::path folder, const fs::path& programFolder)
    : m_folder(std::move(folder)), m_programFolder(fs::weakly_canonical(programFolder)) {}

bool DeployedMovies::isMovieName(std::string_view name) {
    return name == "ORtown.swf" || name == "intro.swf";
}

// Returns the given path unless it is a known movie name directly in the program folder and a
// regular file of that name has been deployed. A file called intro.swf in some other folder is
// therefore left alone.
fs::path DeployedMovies::choose(const fs::path& local) const {
    const std::string name = local.filename().string();
    std::error_code error;
    if (!isMovieName(name) || fs::weakly_canonical(local.parent_path(), error) != m_programFolder)
        return local;
    const fs::path deployed = m_folder / name;
    return fs::is_regular_file(deployed, error) ? deployed : local;
}

DeployedMovies::Result DeployedMovies::store(const std::string& name,
                                             std::string_view content) const {
    if (!isMovieName(name))
        return {false, {}, "unknown movie name (ORtown.swf or intro.swf)"};
    if (content.size() > maxSize)
        return {false, {}, "larger than 64 MiB"};
    if (content.empty())
        return {false, {}, "empty"};

    std::error_code error;
    fs::create_directories(m_folder, error);
    if (error)
        return {false, {}, "cannot create " + m_folder.string() + ": " + error.message()};
    PendingFile pending(m_folder);
    if (!pending.opened())
        return {false, {}, systemError("cannot write in " + m_folder.string())};
    if (!pending.writeAll(content))
        return {false, {}, systemError("cannot write " + pending.path().string())};
    // Checked as the player will open it, from the disk, before it replaces anything.
    if (!isFlashMovie(content)) {
        // The MoviePackage constructor settles whether this is a zip with index.html, and
        // damageIn() then reads it through. Returning from inside the block still removes the
        // pending file.
        try {
            const MoviePackage package(pending.path());
            if (const std::string damage = damageIn(pending.path()); !damage.empty())
                return {false, {}, "a movie package with " + damage};
        } catch (const MovieError&) {
            return {false, {}, "neither a movie package with index.html nor a Flash movie"};
        }
    }
    if (!pending.putAt(m_folder / name))
        return {false, {}, systemError("cannot store " + (m_folder / name).string())};
    // The rename itself reaches the disk: a power cut leaves the old file or the new one.
    const FileHandle folder(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    // The caller gets the SHA-256 of the stored content as 64 hexadecimal digits.
    const QByteArray hash = QCryptographicHash::hash(
        QByteArrayView(content.data(), static_cast<qsizetype>(content.size())),
        QCryptographicHash::Sha256);
    return {true, hash.toHex().toStdString(), {}};
}

} // namespace orivance
