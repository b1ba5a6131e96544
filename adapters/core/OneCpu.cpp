#include "adapters/core/OneCpu.h"

#include <sched.h>

namespace orivance {

void keepToOneCpu() noexcept {
    const int cpu = ::sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // The kiosk runs on wherever it is allowed to: a CPU it may not keep is simply not kept.
    (void)::sched_setaffinity(0, sizeof one, &one);
}

} // namespace orivance
