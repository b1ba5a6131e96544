#include "adapters/devices/PortIOLinux.h"

#include "adapters/devices/PortIOReaderClient.h"
#include "controller/interfaces/RuntimeError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orivance {

int16_t PortIOLinux::Inport(int16_t port) {
    if (m_fd && !stillAtItsPath())
        m_fd.reset();
    if (!m_fd) {
        try {
            m_fd = openChecked(m_path, O_RDONLY, FileKinds::regularOrDevice);
        } catch (const std::runtime_error& error) {
            m_failed = true;
            throw RuntimeError(RuntimeError::FileNotFound,
                               "cannot open port device " + m_path + ": " + error.what());
        }
        if (m_failed)
            m_trace.record("sensor", "reopen", {{"path", m_path}});
    }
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
    m_failed = false;
    m_trace.events.raise(kioskEvent::SensorRead{byte});
    return byte;
}

bool PortIOLinux::stillAtItsPath() const {
    struct stat atPath {};
    struct stat held {};
    return ::stat(m_path.c_str(), &atPath) == 0 && ::fstat(m_fd.get(), &held) == 0 &&
           atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino;
}

std::unique_ptr<PortIO> openPortInput(const std::string& device, Trace& trace) {
    if (device.starts_with("unix:"))
        return std::make_unique<PortIOReaderClient>(device.substr(5), trace);
    return std::make_unique<PortIOLinux>(device, trace);
}

} // namespace orivance
