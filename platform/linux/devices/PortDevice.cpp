#include "platform/linux/devices/PortDevice.h"

#include "platform/RuntimeError.h"
#include "platform/linux/devices/PortReaderClient.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orivance {

int16_t PortDevice::Inport(int16_t port) {
    if (!m_fd) {
        try {
            m_fd = openChecked(m_path, O_RDONLY, FileKinds::regularOrDevice);
        } catch (const std::runtime_error& error) {
            throw RuntimeError(RuntimeError::FileNotFound,
                               "cannot open port device " + m_path + ": " + error.what());
        }
    }
    const auto address = static_cast<uint16_t>(port);
    unsigned char byte = 0;
    const ssize_t got = retryOnInterrupt([&] { return ::pread(m_fd.get(), &byte, 1, address); });
    if (got != 1) {
        const std::string why = got < 0 ? std::strerror(errno) : "beyond the end of the device";
        throw RuntimeError(RuntimeError::DeviceUnavailable, "cannot read port " +
                                                                std::to_string(address) + " of " +
                                                                m_path + ": " + why);
    }
    m_trace.record("sensor", "read", {{"value", static_cast<int64_t>(byte)}});
    return byte;
}

std::unique_ptr<PortIO> openPortInput(const std::string& device, Trace& trace) {
    if (device.starts_with("unix:"))
        return std::make_unique<PortReaderClient>(device.substr(5), trace);
    return std::make_unique<PortDevice>(device, trace);
}

} // namespace orivance
