/*
 * Answers file questions and copies files for paths that m_paths translates into local ones. A
 * path without a translation does not exist for the two queries and is "Path not found" for
 * CopyFile(). The copy gathers its first failure in one errno value, cleans up, and only then
 * throws.
 */
#include "platform/linux/files/DriveFileSystem.h"

#include "platform/RuntimeError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace orivance {

namespace fs = std::filesystem;

namespace {

// Takes the error number as an argument because building the text may change errno. EEXIST, for
// example, becomes FileAlreadyExists, and a full disk (ENOSPC) falls through to DeviceUnavailable.
RuntimeError copyError(const std::string& what, const std::string& path, int error) {
    const int number = error == ENOENT   ? RuntimeError::PathNotFound
                       : error == EEXIST ? RuntimeError::FileAlreadyExists
                       : error == EACCES ? RuntimeError::PermissionDenied
                                         : RuntimeError::DeviceUnavailable;
    return RuntimeError(number, what + " " + path + ": " + std::strerror(error));
}

} // namespace

bool DriveFileSystem::FolderExists(const std::string& path) const {
    const auto local = m_paths.resolve(path);
    // With an error code, is_directory() answers false instead of throwing when the path cannot be
    // examined.
    std::error_code error;
    return local && fs::is_directory(*local, error);
}

bool DriveFileSystem::FileExists(const std::string& path) const {
    const auto local = m_paths.resolve(path);
    std::error_code error;
    return local && fs::is_regular_file(*local, error);
}

void DriveFileSystem::CopyFile(const std::string& source, const std::string& destination,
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
    std::string temporary = (to->parent_path() / to->filename()).string() + ".XXXXXX";
    const int out = ::mkstemp(temporary.data());
    if (out < 0)
        throw copyError("cannot write into", to->parent_path(), errno);
    const int in = ::open(from->c_str(), O_RDONLY | O_CLOEXEC);
    int error = in < 0 ? errno : 0;
    char buffer[65536];
    while (error == 0) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        // One write may take less than was read: of 65536 bytes with 40000 taken, the next turn
        // writes 25536 from offset 40000. An interrupted write leaves done as it is and is
        // repeated.
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
    }
    if (in >= 0)
        ::close(in);
    // The data must reach the disk before the final name points to it. Here and at close() an
    // earlier error is kept, since it is the cause to report.
    if (error == 0 && ::fsync(out) != 0)
        error = errno;
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error == 0) {
        std::error_code ignored;
        // mkstemp() creates the file for its owner alone, so the source's permissions are carried
        // over. Failing to do so does not fail the copy.
        fs::permissions(temporary, fs::status(*from, ignored).permissions(), ignored);
        // rename() replaces an existing destination, while link() reports EEXIST. After link() the
        // file has two names, and the unlink() below takes away the temporary one.
        if (overwrite ? ::rename(temporary.c_str(), to->c_str()) != 0
                      : ::link(temporary.c_str(), to->c_str()) != 0)
            error = errno;
    }
    ::unlink(temporary.c_str());
    if (error != 0)
        throw copyError("cannot copy " + source + " to", destination, error);
}

} // namespace orivance
