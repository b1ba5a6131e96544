/*
 * Reads a sensor's value as one byte at the port's offset in a file or device that stays open
 * between calls. Inport() opens it when needed and lets it go after a failed read or when the path
 * leads elsewhere, so a later call recovers by itself. openPortInput() chooses between this and a
 * client of a port reader, and checkSensor() uses that choice for a single test reading.
 */
#include "adapters/devices/PortIOLinux.h"

#include "adapters/devices/PortIOReaderClient.h"
#include "controller/interfaces/PresenceValues.h"
#include "controller/interfaces/RuntimeError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orivance {

int16_t PortIOLinux::Inport(int16_t port) {
    // A file replaced at the path would otherwise go on being read through the old descriptor.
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
        // Traced only after an earlier failure, not at the first open or when a replaced file is
        // opened.
        if (m_failed)
            m_trace.record("sensor", "reopen", {{"path", m_path}});
    }
    // Ports above 32767 arrive as negative numbers: -32768 becomes offset 32768 again.
    const auto address = static_cast<uint16_t>(port);
    unsigned char byte = 0;
    const ssize_t got = retryOnInterrupt([&] { return ::pread(m_fd.get(), &byte, 1, address); });
    // A result of 0 means the offset is past the end; errno says nothing then.
    if (got != 1) {
        // Makes the next call open the path again.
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

// Device and inode number together identify a file. A path that cannot be looked up counts as
// changed.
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

std::string checkSensor(const std::string& device, uint16_t address,
                        std::chrono::milliseconds patience) {
    Trace off("");
    const auto ports = openPortInput(device, off);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int16_t value = 0;
    for (;;) {
        try {
            value = ports->Inport(static_cast<int16_t>(address));
            break;
        } catch (const RuntimeError&) {
            // Only a port reader is given time to answer; direct input fails at its first error.
            // The deadline is checked after a try, so there is always at least one.
            if (!device.starts_with("unix:") || std::chrono::steady_clock::now() >= deadline)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    const char* meaning = value == presenceValues::kioskEmpty       ? "kiosk empty"
                          : value == presenceValues::visitorPresent ? "visitor present"
                                                                    : "neither empty nor a visitor";
    return "value " + std::to_string(value) + " (" + meaning + ") via " +
           (device.starts_with("unix:") ? "the port reader at " + device.substr(5)
                                        : "direct port input from " + device);
}

} // namespace orivance
