#include "adapters/core/OneCpu.h"

#include "adapters/core/Log.h"

namespace orivance {

CpuUse cpuUseNamed(const std::string& name) {
    if (name == "all")
        return CpuUse::All;
    if (name != "one")
        logLine("[performance] cpus=" + name + " is not one or all; using one");
    return CpuUse::One;
}

CpuPlacement::CpuPlacement(CpuUse use) noexcept {
    CPU_ZERO(&m_others);
    const int cpu = ::sched_getcpu();
    cpu_set_t allowed;
    if (use == CpuUse::All || cpu < 0 || cpu >= CPU_SETSIZE ||
        ::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // The kiosk runs on wherever it is allowed to: a CPU it may not keep is simply not kept.
    if (::sched_setaffinity(0, sizeof one, &one) != 0)
        return;
    m_others = allowed;
    CPU_CLR(cpu, &m_others);
}

void CpuPlacement::leaveEventCpu() const noexcept {
    if (CPU_COUNT(&m_others) > 0)
        (void)::sched_setaffinity(0, sizeof m_others, &m_others);
}

} // namespace orivance
