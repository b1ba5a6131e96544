#include "adapters/files/FileSystemObjectLinux.h"

#include "adapters/core/FileDescriptor.h"
#include "controller/interfaces/RuntimeError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace orivance {

namespace fs = std::filesystem;

namespace {

RuntimeError copyError(const std::string& what, const std::string& path, int error) {
    const int number = error == ENOENT   ? RuntimeError::PathNotFound
                       : error == EEXIST ? RuntimeError::FileAlreadyExists
                       : error == EACCES ? RuntimeError::PermissionDenied
                                         : RuntimeError::DeviceUnavailable;
    return RuntimeError(number, what + " " + path + ": " + std::strerror(error));
}

// Fills the copy with the source's bytes and mode and gives it the destination's name; returns 0
// or the errno of the step that failed.
int copyInto(const fs::path& source, TemporaryFile& copy, const fs::path& destination,
             bool overwrite) {
    const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return errno;
    char buffer[65536];
    for (;;) {
        const ssize_t got =
            retryOnInterrupt([&] { return ::read(in.get(), buffer, sizeof buffer); });
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        if (const int error = writeAll(copy.fd(), {buffer, static_cast<size_t>(got)}))
            return error;
    }
    if (::fsync(copy.fd()) != 0)
        return errno;
    if (const int error = copy.close())
        return error;
    std::error_code ignored;
    fs::permissions(copy.path(), fs::status(source, ignored).permissions(), ignored);
    return overwrite ? copy.renameTo(destination) : copy.linkTo(destination);
}

} // namespace

bool FileSystemObjectLinux::FolderExists(const std::string& path) const {
    const auto local = m_paths.resolve(path);
    std::error_code error;
    return local && fs::is_directory(*local, error);
}

bool FileSystemObjectLinux::FileExists(const std::string& path) const {
    const auto local = m_paths.resolve(path);
    std::error_code error;
    return local && fs::is_regular_file(*local, error);
}

void FileSystemObjectLinux::CopyFile(const std::string& source, const std::string& destination,
                                     bool overwrite) {
    const auto from = m_paths.resolve(source);
    const auto to = m_paths.resolve(destination);
    if (!from)
        throw RuntimeError(RuntimeError::PathNotFound, "Path not found: " + source);
    if (!to)
        throw RuntimeError(RuntimeError::PathNotFound, "Path not found: " + destination);
    if (!fs::is_regular_file(*from))
        throw RuntimeError(RuntimeError::FileNotFound, "File not found: " + source);

    // Copy into a temporary file beside the destination, then link it into place: link() fails on
    // an existing name, so the check and the copy are one step, and a half-written copy is never
    // seen.
    std::optional<TemporaryFile> copy;
    try {
        copy.emplace(to->string() + ".");
    } catch (const std::system_error& error) {
        throw copyError("cannot write into", to->parent_path(), error.code().value());
    }
    if (const int error = copyInto(*from, *copy, *to, overwrite))
        throw copyError("cannot copy " + source + " to", destination, error);
}

} // namespace orivance
