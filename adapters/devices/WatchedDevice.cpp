#include "adapters/devices/WatchedDevice.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace orivance {

WatchedDevice::WatchedDevice(std::function<FileDescriptor()> reopen)
    : m_reopen(std::move(reopen)) {}

WatchedDevice::~WatchedDevice() { close(); }

void WatchedDevice::watch(FileDescriptor fd) {
    struct stat status {};
    m_isDevice = ::fstat(fd.get(), &status) == 0 && S_ISCHR(status.st_mode);
    m_fd = std::move(fd);
    m_gone = false;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readable(); });
}

void WatchedDevice::close() {
    m_retry.stop();
    m_notifier.reset();
    m_fd.reset();
}

size_t WatchedDevice::read(void* buffer, size_t size) {
    if (!m_fd)
        return 0;
    const ssize_t got = retryOnInterrupt([&] { return ::read(m_fd.get(), buffer, size); });
    if (got > 0)
        return static_cast<size_t>(got);
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        m_gone = true; // 0 or EIO: the far end closed, the adapter was pulled
    return 0;
}

void WatchedDevice::readable() {
    m_gone = false;
    if (on_readable)
        on_readable();
    if (m_gone && watching())
        lost();
}

void WatchedDevice::lost() {
    // Stop listening before anything else: a hung-up descriptor is readable for ever. The
    // notifier is inside its own signal here, so it goes once the event is over.
    m_notifier->setEnabled(false);
    m_notifier.release()->deleteLater();
    m_fd.reset();
    if (m_isDevice)
        m_retry.start();
    if (on_lost)
        on_lost(m_isDevice);
}

bool WatchedDevice::reopen() {
    FileDescriptor fd = m_reopen();
    if (!fd)
        return false; // not back yet
    watch(std::move(fd));
    if (on_back)
        on_back();
    return true;
}

} // namespace orivance
