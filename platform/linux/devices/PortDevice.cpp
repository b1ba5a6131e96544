/*
 * Reads single bytes from a device file in which the port number is the byte offset. The file is
 * opened on the first read and kept open; after a failure it is dropped, so the next Inport()
 * starts with a fresh open.
 */
#include "platform/linux/devices/PortDevice.h"

#include "platform/RuntimeError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orivance {

int16_t PortDevice::Inport(int16_t port) {
    if (m_fd && !stillAtItsPath())
        m_fd.reset();
    if (!m_fd) {
        m_fd.reset(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!m_fd) {
            m_failed = true;
            throw RuntimeError(RuntimeError::FileNotFound,
                               "cannot open port device " + m_path + ": " + std::strerror(errno));
        }
        if (m_failed)
            m_trace.record("sensor", "reopen", {{"path", m_path}});
    }
    // Ports from 32768 up arrive as negative numbers: -1 becomes offset 65535 here, where plain
    // sign extension would give pread() a negative offset.
    const auto address = static_cast<uint16_t>(port);
    unsigned char byte = 0;
    const ssize_t got = retryOnInterrupt([&] { return ::pread(m_fd.get(), &byte, 1, address); });
    if (got != 1) {
        m_fd.reset();
        m_failed = true;
        const std::string why = got < 0 ? std::strerror(errno) : "beyond the end of the device";
        throw RuntimeError(RuntimeError::DeviceUnavailable, "cannot read port " +
                                                                std::to_string(address) + " of " +
                                                                m_path + ": " + why);
    }
    // Cleared only after a byte has arrived, so "reopen" is traced when an open follows a failure,
    // not when a replaced file is opened again.
    m_failed = false;
    m_trace.record("sensor", "read", {{"value", static_cast<int64_t>(byte)}});
    return byte;
}

// An open descriptor keeps referring to the old file after its path is removed or recreated.
// Comparing device and inode numbers reveals that, and a path that is gone counts as changed.
bool PortDevice::stillAtItsPath() const {
    struct stat atPath {};
    struct stat held {};
    return ::stat(m_path.c_str(), &atPath) == 0 && ::fstat(m_fd.get(), &held) == 0 &&
           atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino;
}

} // namespace orivance
