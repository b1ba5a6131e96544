#pragma once

#include "adapters/core/FileDescriptor.h"

#include <string>

namespace orivance {

// Asks the kernel to keep every CPU within a wake-up latency while the kiosk runs
// ([performance] cpu_dma_latency=MICROSECONDS, through /dev/cpu_dma_latency): a CPU in a deep
// sleep state takes up to milliseconds to answer a device's byte, on a virtual machine more.
// The request lasts as long as this object. The device is root's; the kiosk's user may open it
// only where root has given it the device (see the README). Made on the event thread.
class CpuWakeLatency {
public:
    // "" asks nothing; a number of microseconds is asked for; anything else, or a device that
    // cannot be opened, is logged once and nothing is asked.
    explicit CpuWakeLatency(const std::string& microseconds,
                            const std::string& device = "/dev/cpu_dma_latency");

    bool asked() const { return static_cast<bool>(m_request); }

private:
    FileDescriptor m_request; // the request holds while the device is open
};

} // namespace orivance
