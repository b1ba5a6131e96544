#pragma once

#include "adapters/core/FileDescriptor.h"
#include "adapters/core/Trace.h"
#include "controller/interfaces/PortIO.h"

#include <chrono>
#include <memory>
#include <string>

namespace orivance {

// Port input through a port device such as /dev/port, read with pread at the port address. A plain
// 64 KiB file stands in for the port space. The device is opened on the first read, and each read
// fails while it cannot be. A device that goes away (a read fails, or its path is gone or names
// another file) is let go, and reads resume by themselves once it is there again.
class PortIOLinux : public PortIO {
public:
    PortIOLinux(std::string path, Trace& trace) : m_path(std::move(path)), m_trace(trace) {}
    PortIOLinux(const PortIOLinux&) = delete;
    PortIOLinux& operator=(const PortIOLinux&) = delete;

    int16_t Inport(int16_t port) override;

private:
    bool stillAtItsPath() const;

    std::string m_path;
    Trace& m_trace;
    FileDescriptor m_fd;
    bool m_failed = false; // since the last read that worked
};

// The port input "[ports] device" names: "unix:SOCKET", the port reader orivance-portd on its
// socket, or the path of a port device or port-space file.
std::unique_ptr<PortIO> openPortInput(const std::string& device, Trace& trace);

// One reading of the visitor sensor at address through the port input device names, with what
// the value means, for a technician's check. A port reader that does not answer yet is asked
// again for up to patience (one started by its socket takes a moment). Throws RuntimeError.
std::string checkSensor(const std::string& device, uint16_t address,
                        std::chrono::milliseconds patience);

} // namespace orivance
