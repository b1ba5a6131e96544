#include "platform/linux/devices/PortDevice.h"

#include "platform/RuntimeError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orivance {

PortDevice::~PortDevice() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int16_t PortDevice::Inport(int16_t port) {
    if (m_fd < 0) {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw RuntimeError(RuntimeError::FileNotFound,
                               "cannot open port device " + m_path + ": " + std::strerror(errno));
    }
    const auto address = static_cast<uint16_t>(port);
    unsigned char byte = 0;
    ssize_t got;
    do {
        got = ::pread(m_fd, &byte, 1, address);
    } while (got < 0 && errno == EINTR);
    if (got != 1) {
        const std::string why = got < 0 ? std::strerror(errno) : "beyond the end of the device";
        throw RuntimeError(RuntimeError::DeviceUnavailable, "cannot read port " +
                                                                std::to_string(address) + " of " +
                                                                m_path + ": " + why);
    }
    m_trace.record("sensor", "read", {{"value", static_cast<int64_t>(byte)}});
    return byte;
}

} // namespace orivance
