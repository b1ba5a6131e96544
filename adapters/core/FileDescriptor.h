#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace orivance {

// Owns one open file descriptor and closes it when it goes. Move-only: one owner at a time.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    // Closes what it holds, if anything, and holds fd instead.
    void reset(int fd = -1);
    // Hands the descriptor over without closing it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes now; returns 0 or the errno of close(), where a delayed write error can show.
    int close();

private:
    int m_fd = -1;
};

// Runs a system call again while it is interrupted by a signal.
template <typename Call> auto retryOnInterrupt(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// What openChecked keeps.
enum class FileKinds { regular, regularOrDevice };

// Opens a configured path as open() does (with O_CLOEXEC), but never waits: a FIFO with nobody at
// its other end would hold open() or the first read for ever. Keeps only a regular file or, if
// asked, a character device, in blocking mode. Throws std::system_error when it cannot be opened,
// std::runtime_error naming what it is when it is neither.
FileDescriptor openChecked(const std::string& path, int flags, FileKinds kinds, mode_t mode = 0);

// Writes all of data, through short writes and signals; returns 0 or the errno that stopped it.
int writeAll(int fd, std::string_view data);

// A file made beside its final name and linked into place once whole, so that nobody sees it half
// written and link() never replaces a file. Its temporary name goes with it.
class TemporaryFile {
public:
    // Creates "<prefix>XXXXXX" with mode less the umask, as open() would; throws
    // std::system_error.
    explicit TemporaryFile(const std::filesystem::path& prefix, mode_t mode = 0600);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return m_fd.get(); }
    const std::string& path() const { return m_path; }
    // Closes it; returns 0 or the errno of close().
    int close() { return m_fd.close(); }
    // Gives it the name, which must not exist yet; returns 0 or the errno (EEXIST: taken).
    int linkTo(const std::filesystem::path& name) const;
    // Gives it the name, replacing a file of that name; returns 0 or the errno.
    int renameTo(const std::filesystem::path& name);

private:
    std::string m_path;
    FileDescriptor m_fd;
};

} // namespace orivance
