#include "tools/portd/ListenSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orivance {

namespace {

constexpr int firstPassedDescriptor = 3; // SD_LISTEN_FDS_START

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes: with the
    // 108 bytes Linux has here, 107 characters is the longest path.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path \"" + path + "\" is empty or too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

int socketOption(int fd, int option) {
    int value = 0;
    socklen_t size = sizeof value;
    // The -1 for a failed query matches none of the values the caller compares with, so a
    // descriptor that is no socket is refused too.
    if (::getsockopt(fd, SOL_SOCKET, option, &value, &size) != 0)
        return -1;
    return value;
}

// Nobody but the folder's owner may put a socket of their own at the path first, or replace ours:
// a folder that others may write to (even with the sticky bit, as /tmp) will not do.
void checkFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        throw systemError("cannot use the folder " + folder);
    if (!S_ISDIR(status.st_mode) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw std::runtime_error("the folder " + folder +
                                 " may be written by others than its owner; another user could "
                                 "take or replace the socket there");
}

} // namespace

FileDescriptor activatedSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    // Evaluated before the variables are removed. A LISTEN_PID naming another process means the
    // descriptors were not meant for this one.
    const bool forUs = pid && fds && std::strtol(pid, nullptr, 10) == ::getpid();
    // Not handed on to anything this process might start.
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!forUs)
        return {};
    if (std::strcmp(fds, "1") != 0)
        throw std::runtime_error(std::string("expected one socket from systemd, got ") + fds);
    FileDescriptor socket(firstPassedDescriptor);
    // A descriptor inherited through exec comes without the close-on-exec flag, so it is set here.
    if (::fcntl(socket.get(), F_SETFD, FD_CLOEXEC) != 0)
        throw systemError("the socket from systemd");
    if (socketOption(socket.get(), SO_DOMAIN) != AF_UNIX ||
        socketOption(socket.get(), SO_TYPE) != SOCK_SEQPACKET ||
        socketOption(socket.get(), SO_ACCEPTCONN) != 1)
        throw std::runtime_error("the socket from systemd is no listening sequenced-packet Unix "
                                 "socket (ListenSequentialPacket=)");
    return socket;
}

FileDescriptor boundSocket(const std::string& path) {
    const sockaddr_un address = addressOf(path);
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    checkFolder(path);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket)
        throw systemError("cannot create a socket");
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        const FileDescriptor probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (::connect(probe.get(), generic, sizeof address) == 0)
            throw std::runtime_error("another port reader answers at " + path);
        // Only a socket nobody listens on is left over; one of another kind may be a live
        // program's.
        if (errno != ECONNREFUSED)
            throw systemError("a socket at " + path + " is in use, not replaced");
        ::unlink(path.c_str());
    }
    // Only owner and group may connect; nobody else may ask for the port.
    const mode_t previous = ::umask(0117);
    const int bound = ::bind(socket.get(), generic, sizeof address);
    ::umask(previous);
    if (bound != 0)
        throw systemError("cannot bind " + path);
    if (::listen(socket.get(), 8) != 0)
        throw systemError("cannot listen on " + path);
    return socket;
}

} // namespace orivance
