#include "adapters/devices/StripeLineSource.h"

#include "adapters/devices/CardSwipe.h"
#include "controller/interfaces/Secret.h"

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>

namespace orivance {

StripeLineSource::~StripeLineSource() { wipe(m_line); }

FileDescriptor StripeLineSource::open(const std::string& path) const {
    return FileDescriptor(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

bool StripeLineSource::take(int fd) const {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return true; // not a terminal: a plain pipe or file works as it is
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(fd, TCSANOW, &tio);
    return true;
}

void StripeLineSource::read(WatchedDevice& device) {
    char buffer[512];
    const size_t got = device.read(buffer, sizeof buffer);
    for (size_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == '\r' || c == '\n') {
            if (m_overflow)
                wipe(m_line);
            else if (!m_line.empty() && on_swipe)
                on_swipe(m_line);
            m_overflow = false;
        } else if (m_line.size() >= maxSwipeLength) {
            wipe(m_line);
            m_overflow = true;
        } else if (!m_overflow) {
            m_line += c;
        }
    }
    explicit_bzero(buffer, sizeof buffer); // nothing of a swipe stays in a buffer
}

void StripeLineSource::reset() {
    wipe(m_line); // half a swipe is no swipe
    m_overflow = false;
}

} // namespace orivance
