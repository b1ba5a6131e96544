/*
 * Owns Linux file descriptors and temporary files, so that leaving a scope closes or removes what
 * was not handed on. Failures come back as an errno value, 0 meaning success, except that the
 * TemporaryFile constructor throws.
 */
#include "platform/linux/core/FileDescriptor.h"

#include <cstdlib>
#include <fcntl.h>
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

// Gives up the descriptor before closing it, so a failed close is not tried again by a later
// reset(). With nothing held the result is 0.
int FileDescriptor::close() {
    if (m_fd < 0)
        return 0;
    return ::close(release()) == 0 ? 0 : errno;
}

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written =
            retryOnInterrupt([&] { return ::write(fd, data.data(), data.size()); });
        if (written < 0)
            return errno;
        // A write of no bytes sets no errno and would repeat forever, so it ends as EIO.
        if (written == 0)
            return EIO;
        data.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

TemporaryFile::TemporaryFile(const std::filesystem::path& prefix)
    : m_path(prefix.string() + "XXXXXX") {
    // mkostemp() replaces the six X characters inside m_path itself, which then holds the real
    // name.
    m_fd.reset(::mkostemp(m_path.data(), O_CLOEXEC));
    if (!m_fd) {
        const int error = errno;
        m_path.clear();
        throw std::system_error(error, std::generic_category(), "cannot create a file");
    }
}

TemporaryFile::~TemporaryFile() {
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

// The temporary name stays and the destructor removes it; the file lives on under the new name.
int TemporaryFile::linkTo(const std::filesystem::path& name) const {
    return ::link(m_path.c_str(), name.c_str()) == 0 ? 0 : errno;
}

int TemporaryFile::renameTo(const std::filesystem::path& name) {
    if (::rename(m_path.c_str(), name.c_str()) != 0)
        return errno;
    // An empty path keeps the destructor from unlinking a name that is no longer ours.
    m_path.clear();
    return 0;
}

} // namespace orivance
