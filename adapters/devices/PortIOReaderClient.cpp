#include "adapters/devices/PortIOReaderClient.h"

#include "adapters/devices/PortReaderProtocol.h"
#include "controller/interfaces/RuntimeError.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace orivance {

namespace {

RuntimeError unreachable(const std::string& path, const std::string& why) {
    return RuntimeError(RuntimeError::FileNotFound,
                        "cannot reach the port reader at " + path + ": " + why);
}

// Root (systemd made the socket: socket activation), this user (a reader started alongside, as
// in the demo) or the reader's own user; anyone else may have put a socket of theirs at the path.
bool isPortReader(uid_t uid) {
    if (uid == 0 || uid == ::geteuid())
        return true;
    const passwd* reader = ::getpwnam(PortIOReaderClient::readerUser);
    return reader && reader->pw_uid == uid;
}

} // namespace

void PortIOReaderClient::connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.size() >= sizeof address.sun_path)
        throw unreachable(m_path, "the socket path is too long");
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket)
        throw unreachable(m_path, std::strerror(errno));
    const timeval timeout{0, static_cast<suseconds_t>(timeoutMs) * 1000};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (retryOnInterrupt([&] {
            return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address),
                             sizeof address);
        }) != 0)
        throw unreachable(m_path, std::strerror(errno));
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        throw unreachable(m_path, std::strerror(errno));
    if (!isPortReader(peer.uid))
        throw unreachable(m_path, "uid " + std::to_string(peer.uid) +
                                      " answers there, not the port reader; its values are not "
                                      "taken");
    m_socket = std::move(socket);
}

int16_t PortIOReaderClient::Inport(int16_t port) {
    const auto address = static_cast<uint16_t>(port);
    // Waiting again would hold the event thread at every poll while the reader is stalled; it is
    // the same trouble as the first wait, and one log line.
    if (m_unanswered && !answerCame())
        throw failed(address, "no answer");
    const bool reused = static_cast<bool>(m_socket);
    if (!m_socket)
        connect();
    unsigned char byte = 0;
    int error = exchange(address, byte);
    // A connection to a reader that has been restarted since: once more on a fresh one, so that
    // the restart goes unnoticed and a reader that has gone fails as one that is not there.
    if (error != 0 && reused && error != EAGAIN) {
        connect();
        error = exchange(address, byte);
    }
    if (error != 0) {
        // However the reader ended it (before or after the request, with data unread or not),
        // it is one trouble and one log line.
        throw failed(address, error == EAGAIN ? "no answer"
                              : error == ENODATA || error == EPIPE || error == ECONNRESET
                                  ? "the reader ended the connection (see its log)"
                                  : std::strerror(error));
    }
    m_trace.events.raise(kioskEvent::SensorRead{byte});
    return byte;
}

RuntimeError PortIOReaderClient::failed(uint16_t address, const std::string& why) const {
    return RuntimeError(RuntimeError::DeviceUnavailable, "cannot read port " +
                                                             std::to_string(address) + " through " +
                                                             m_path + ": " + why);
}

bool PortIOReaderClient::answerCame() {
    pollfd waiting{m_socket.get(), POLLIN, 0};
    if (retryOnInterrupt([&] { return ::poll(&waiting, 1, 0); }) == 0)
        return false;
    // An answer that comes late must not be taken for the next reading's: a fresh connection.
    m_socket.reset();
    m_unanswered = false;
    return true;
}

int PortIOReaderClient::exchange(uint16_t address, unsigned char& byte) {
    const auto request = portReaderProtocol::request(address);
    ssize_t done = retryOnInterrupt(
        [&] { return ::send(m_socket.get(), request.data(), request.size(), MSG_NOSIGNAL); });
    const bool sent = done == static_cast<ssize_t>(request.size());
    if (sent)
        done = retryOnInterrupt(
            [&] { return ::recv(m_socket.get(), &byte, portReaderProtocol::answerSize, 0); });
    if (done == portReaderProtocol::answerSize)
        return 0;
    const int error = done == 0 ? ENODATA : errno == EWOULDBLOCK ? EAGAIN : errno;
    if (sent && error == EAGAIN)
        m_unanswered = true; // kept, to see when the reader answers at last
    else
        m_socket.reset();
    return error;
}

} // namespace orivance
