/*
 * Writes the wanted latency to the device once, at construction, and keeps the descriptor open so
 * that the request stands; a failure is logged and the kiosk goes on without it.
 */
#include "adapters/core/CpuWakeLatency.h"

#include "adapters/core/Log.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orivance {

CpuWakeLatency::CpuWakeLatency(const std::string& microseconds, const std::string& device) {
    if (microseconds.empty())
        return;
    int32_t value = -1;
    const char* end = microseconds.data() + microseconds.size();
    const auto [at, error] = std::from_chars(microseconds.data(), end, value);
    // The whole text must be a number: "20us" stops at the 'u' and is refused, as are negative
    // numbers and those beyond 32 bits. Zero is accepted.
    if (error != std::errc() || at != end || value < 0) {
        logLine("[performance] cpu_dma_latency=" + microseconds +
                " is not a number of microseconds; the CPUs sleep as the system lets them");
        return;
    }
    FileDescriptor request(::open(device.c_str(), O_WRONLY | O_CLOEXEC));
    if (!request || retryOnInterrupt([&] {
                        return ::write(request.get(), &value, sizeof value);
                    }) != static_cast<ssize_t>(sizeof value)) {
        logLine("cannot ask " + device + " for " + microseconds + " us: " + std::strerror(errno) +
                "; the CPUs sleep as the system lets them");
        return;
    }
    // Kept only after the full write, so asked() is true only for a request the device took.
    m_request = std::move(request);
}

} // namespace orivance
