#include "adapters/devices/PortIOReaderClient.h"

#include "adapters/devices/PortReaderProtocol.h"
#include "controller/interfaces/RuntimeError.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

namespace orivance {

namespace {

RuntimeError unreachable(const std::string& path, const std::string& why) {
    return RuntimeError(RuntimeError::FileNotFound,
                        "cannot reach the port reader at " + path + ": " + why);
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
    m_socket = std::move(socket);
}

int16_t PortIOReaderClient::Inport(int16_t port) {
    const auto address = static_cast<uint16_t>(port);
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
        const std::string why = error == EAGAIN    ? "no answer"
                                : error == ENODATA ? "no value (see the reader's log)"
                                                   : std::strerror(error);
        throw RuntimeError(RuntimeError::DeviceUnavailable, "cannot read port " +
                                                                std::to_string(address) +
                                                                " through " + m_path + ": " + why);
    }
    m_trace.events.raise(kioskEvent::SensorRead{byte});
    return byte;
}

int PortIOReaderClient::exchange(uint16_t address, unsigned char& byte) {
    const auto request = portReaderProtocol::request(address);
    ssize_t done = retryOnInterrupt(
        [&] { return ::send(m_socket.get(), request.data(), request.size(), MSG_NOSIGNAL); });
    if (done == static_cast<ssize_t>(request.size()))
        done = retryOnInterrupt(
            [&] { return ::recv(m_socket.get(), &byte, portReaderProtocol::answerSize, 0); });
    if (done == portReaderProtocol::answerSize)
        return 0;
    const int error = done == 0 ? ENODATA : errno == EWOULDBLOCK ? EAGAIN : errno;
    // An answer that comes late must not be taken for the next reading's.
    m_socket.reset();
    return error;
}

} // namespace orivance
