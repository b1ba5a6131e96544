#pragma once

#include <sched.h>
#include <string>

namespace orivance {

// Where the kiosk's threads may run: [performance] cpus=.
enum class CpuUse { One, All };

// The use named "one" or "all"; anything else is logged and taken as the default, one.
CpuUse cpuUseNamed(const std::string& name);

// Where the kiosk's threads run. With CpuUse::One the thread that makes it, and every thread and
// process it starts from then on, keeps to the one CPU it is running on: a device's event
// crosses half a dozen threads of the kiosk and its web engine on its way to the page and back;
// spread over CPUs, each hand-over may wake a sleeping one, and on one CPU it costs a context
// switch. Make it first in main, before Qt or the web engine start a thread. Does nothing where
// the CPU cannot be told or kept.
class CpuPlacement {
public:
    explicit CpuPlacement(CpuUse use) noexcept;

    // Moves the calling thread onto the CPUs the kiosk may use but the event thread's, for work
    // that must never take that CPU from it; with CpuUse::All, or on a single CPU, does nothing.
    // From any thread, while the placement lives.
    void leaveEventCpu() const noexcept;

private:
    cpu_set_t m_others; // empty: nowhere else to go
};

} // namespace orivance
