/*
 * Carries bytes to and from a printer over a device file or a TCP connection. send() and receive()
 * open the line on first use through the derived class's connect(), which returns a non-blocking
 * descriptor, and wait in poll() for a limited time. A failed write or read closes the line before
 * it throws, so the next use connects afresh. Closing first calls dropUnsent(), so that the rest
 * of a broken-off job is not printed later.
 */
#include "adapters/printing/PrinterLink.h"

#include "controller/interfaces/RuntimeError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace orivance {

namespace {

int milliseconds(std::chrono::milliseconds timeout) { return static_cast<int>(timeout.count()); }

// For messages: 10000 ms reads "10 s", 1500 ms reads "1500 ms".
std::string seconds(std::chrono::milliseconds timeout) {
    const auto count = timeout.count();
    return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

RuntimeError printerError(const std::string& message) {
    return RuntimeError(RuntimeError::PrinterError, message);
}

// termios takes its own constants for speeds, so a rate outside this list is refused.
speed_t speedFor(int baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        throw printerError("the printer's line cannot run at " + std::to_string(baud) + " baud");
    }
}

} // namespace

// True only when this call made the connection, so a caller can tell a fresh line from one already
// in use. If connect() throws, m_fd stays empty and the next call tries again.
bool PrinterLink::open() {
    if (m_fd)
        return false;
    m_fd = connect();
    return true;
}

// Does not return. Callers build the errno text into the argument, so it is fixed before close()
// can change errno.
void PrinterLink::fail(const std::string& what) {
    close();
    throw printerError("the printer at " + describe() + " " + what);
}

// Returns once the system has taken all the bytes, which is not yet proof that they are printed.
// After a throw the caller is not told how many went out.
void PrinterLink::send(std::string_view bytes) {
    open();
    while (!bytes.empty()) {
        const ssize_t written =
            retryOnInterrupt([&] { return ::write(m_fd.get(), bytes.data(), bytes.size()); });
        if (written > 0) {
            // A write may take only part of the bytes; the rest goes round again.
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno != EAGAIN)
            fail(std::string("cannot be written to: ") + std::strerror(errno));
        // The line is full. The time limit starts anew with each wait, so a slow printer that
        // keeps taking data is not given up, however long the job.
        pollfd ready{m_fd.get(), POLLOUT, 0};
        const int polled =
            retryOnInterrupt([&] { return ::poll(&ready, 1, milliseconds(m_stallTimeout)); });
        if (polled == 0)
            fail("has taken no data for " + seconds(m_stallTimeout));
        if (polled < 0)
            fail(std::string("cannot be waited for: ") + std::strerror(errno));
    }
}

// Returns what one read gives, at most 64 bytes, so a longer answer takes further calls. Empty
// means that nothing was read in time, and leaves the line open.
std::string PrinterLink::receive(std::chrono::milliseconds timeout) {
    open();
    pollfd ready{m_fd.get(), POLLIN, 0};
    const int polled = retryOnInterrupt([&] { return ::poll(&ready, 1, milliseconds(timeout)); });
    if (polled <= 0)
        return "";
    char buffer[64];
    const ssize_t got = retryOnInterrupt([&] { return ::read(m_fd.get(), buffer, sizeof buffer); });
    // A line that is ready yet yields no bytes has reached its end: the other side has closed it.
    if (got == 0)
        fail("has closed the line");
    if (got < 0 && errno != EAGAIN)
        fail(std::string("cannot be read from: ") + std::strerror(errno));
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

// Clears old answers, which the next receive() would otherwise return as new. The loop ends
// because the descriptor is non-blocking: an empty line gives an error instead of waiting. A line
// not yet open is left so.
void PrinterLink::discardInput() {
    if (!m_fd)
        return;
    char buffer[256];
    while (retryOnInterrupt([&] { return ::read(m_fd.get(), buffer, sizeof buffer); }) > 0) {
    }
}

void PrinterLink::close() {
    if (!m_fd)
        return;
    // Needs the descriptor still open, hence before the reset.
    dropUnsent(m_fd.get());
    m_fd.reset();
}

FileDescriptor DeviceLink::connect() {
    FileDescriptor fd;
    try {
        // O_NOCTTY keeps a serial line from becoming the process's controlling terminal.
        fd = openChecked(m_path, O_RDWR | O_NOCTTY, FileKinds::regularOrDevice);
    } catch (const std::exception& error) {
        throw printerError("cannot open the printer " + m_path + ": " + error.what());
    }
    // A path that opens may still be a regular file, which would swallow receipts without an
    // error.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISCHR(status.st_mode))
        throw printerError("the printer " + m_path + " is not a character device");
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    // Succeeds only on a terminal line. Another character device is used as it is, unless a baud
    // rate was asked for.
    termios line{};
    if (::tcgetattr(fd.get(), &line) == 0) {
        // Bytes as they are: no echo, no line editing, no translation of the raster.
        ::cfmakeraw(&line);
        // CLOCAL ignores the modem control lines, so a cable without them works; CREAD turns the
        // receiver on.
        line.c_cflag |= CLOCAL | CREAD;
        // A rate of 0 leaves the speed as it was found.
        if (m_baud != 0) {
            ::cfsetspeed(&line, speedFor(m_baud));
            // Status bytes are never XON or XOFF: the printer's flow control is safe to obey.
            line.c_iflag |= IXON;
        }
        if (::tcsetattr(fd.get(), TCSANOW, &line) != 0)
            throw printerError("cannot set up the printer's line " + m_path + ": " +
                               std::strerror(errno));
    } else if (m_baud != 0) {
        throw printerError("the printer " + m_path + " is not a serial line");
    }
    return fd;
}

// Drops output written but not yet transmitted; a device that is not a terminal has no such queue
// to flush.
void DeviceLink::dropUnsent(int fd) {
    if (::isatty(fd))
        ::tcflush(fd, TCOFLUSH);
}

// Tries the host's addresses, IPv4 or IPv6, in the order they were resolved and keeps the first
// that answers. Each may take 5 s, so two silent ones take 10 s, besides the name lookup.
FileDescriptor TcpLink::connect() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(m_host.c_str(), m_port.c_str(), &hints, &found); error != 0)
        throw printerError("the printer's host " + m_host +
                           " is not found: " + ::gai_strerror(error));
    // Keeps the reason of the last failed connection for the message.
    std::string why = "no address";
    FileDescriptor fd;
    for (const addrinfo* address = found; address && !fd; address = address->ai_next) {
        FileDescriptor attempt(::socket(address->ai_family,
                                        address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                        address->ai_protocol));
        if (!attempt)
            continue;
        // The kernel keeps little the printer has not taken: a printer that stops reading shows
        // within the timeout, and a receipt cut short leaves little behind.
        const int buffer = 8192;
        ::setsockopt(attempt.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        int error = 0;
        if (::connect(attempt.get(), address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            // The usual course on a non-blocking socket: the connection is still being made, and
            // poll() waits for its outcome.
            if (error == EINPROGRESS) {
                pollfd ready{attempt.get(), POLLOUT, 0};
                if (retryOnInterrupt([&] { return ::poll(&ready, 1, 5000); }) <= 0) {
                    error = ETIMEDOUT;
                } else {
                    // Writable means decided, not connected: SO_ERROR replaces EINPROGRESS with 0
                    // or with the reason, such as a refused connection.
                    socklen_t length = sizeof error;
                    ::getsockopt(attempt.get(), SOL_SOCKET, SO_ERROR, &error, &length);
                }
            }
        }
        if (error == 0)
            fd = std::move(attempt);
        else
            why = std::strerror(error);
    }
    ::freeaddrinfo(found);
    if (!fd)
        throw printerError("nothing answers at " + describe() + ": " + why);
    // TCP_NODELAY sends short commands at once instead of holding them back to fill a packet;
    // SO_KEEPALIVE lets an idle connection notice that the other side is gone.
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return fd;
}

// Only sets the option; the reset itself happens when close() releases the descriptor.
void TcpLink::dropUnsent(int fd) {
    // A reset rather than a close: what the printer has not taken yet is thrown away.
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

} // namespace orivance
