/*
 * Owns file descriptors and builds careful file handling on them. openChecked() opens first and
 * then examines what it has open, so the file cannot be swapped between the check and the use. A
 * TemporaryFile removes its name when destroyed unless renameTo() has given it a lasting one. Some
 * functions throw, while writeAll(), close(), linkTo() and renameTo() return 0 or an errno value,
 * which the caller must look at.
 */
#include "adapters/core/FileDescriptor.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orivance {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

void FileDescriptor::reset(int fd) {
    if (m_fd >= 0)
        ::close(m_fd); // Linux frees the descriptor even when close() reports an error
    m_fd = fd;
}

// Unlike reset(), reports what ::close says, as a delayed write error may show only there.
int FileDescriptor::close() {
    if (m_fd < 0)
        return 0;
    return ::close(release()) == 0 ? 0 : errno;
}

namespace {

std::string kindName(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device";
    return "a character device";
}

// The process's umask, read without changing it: umask() sets it, and another thread could
// create a file in that moment.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022; // Linux before 4.7: the usual one
}

} // namespace

FileDescriptor openChecked(const std::string& path, int flags, FileKinds kinds, mode_t mode) {
    const auto failed = [] { return std::system_error(errno, std::generic_category()); };
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer or a serial line without a
    // carrier, and O_NOCTTY keeps a terminal from becoming the controlling one.
    FileDescriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd)
        throw failed();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw failed();
    const bool device = kinds == FileKinds::regularOrDevice && S_ISCHR(status.st_mode);
    if (!S_ISREG(status.st_mode) && !device)
        throw std::runtime_error(
            kindName(status.st_mode) + ", not a regular file" +
            (kinds == FileKinds::regularOrDevice ? " or a character device" : ""));
    // Non-blocking mode was only for the open; the caller gets a descriptor whose reads and writes
    // wait.
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        throw failed();
    return fd;
}

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written =
            retryOnInterrupt([&] { return ::write(fd, data.data(), data.size()); });
        if (written < 0)
            return errno;
        // Without this, a write that takes nothing would repeat for ever.
        if (written == 0)
            return EIO;
        data.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

TemporaryFile::TemporaryFile(const std::filesystem::path& prefix, mode_t mode)
    : m_path(prefix.string() + "XXXXXX") {
    m_fd.reset(::mkostemp(m_path.data(), O_CLOEXEC));
    int error = m_fd ? 0 : errno;
    // mkostemp() makes it 0600 whatever the umask.
    if (m_fd && ::fchmod(m_fd.get(), mode & ~currentUmask()) != 0) {
        // Saved before unlink() can change errno. The unlink is needed here because no destructor
        // runs after a constructor throws.
        error = errno;
        ::unlink(m_path.c_str());
    }
    if (error != 0) {
        m_path.clear();
        throw std::system_error(error, std::generic_category(), "cannot create a file");
    }
}

TemporaryFile::~TemporaryFile() {
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

// Fails with EEXIST where name is taken, whereas renameTo() replaces it. The temporary name
// remains and the destructor removes it.
int TemporaryFile::linkTo(const std::filesystem::path& name) const {
    return ::link(m_path.c_str(), name.c_str()) == 0 ? 0 : errno;
}

int TemporaryFile::renameTo(const std::filesystem::path& name) {
    if (::rename(m_path.c_str(), name.c_str()) != 0)
        return errno;
    // An empty path tells the destructor that there is nothing left to remove.
    m_path.clear();
    return 0;
}

} // namespace orivance
