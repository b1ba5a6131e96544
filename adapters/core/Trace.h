#pragma once

#include "adapters/core/FileDescriptor.h"
#include "adapters/core/KioskEvents.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <variant>

namespace orivance {

// One JSON line per platform event, written and flushed at once, stamped with steady_clock
// nanoseconds so that other processes can compare times. Never given card data. Text values are
// kept to their first 256 bytes. The kiosk events raised through it are written as lines too, and
// reach their other listener (the fleet) whether the trace is on or not. A file removed or
// replaced under it is noticed within a second and made again at its path.
class Trace {
public:
    struct Field {
        std::string_view name;
        std::variant<std::string_view, int64_t> value;
    };

    // An empty path turns the trace off; so does a file that cannot be opened, which is logged.
    explicit Trace(const std::string& path);
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    bool enabled() const { return bool(m_fd); }

    void record(std::string_view src, std::string_view op,
                std::initializer_list<Field> fields = {});

    // The line of a kiosk event, as record() writes it.
    void write(const KioskEvent& event);

    // Where the adapters raise their kiosk events (event thread); its on_trace is write().
    KioskEvents events;

private:
    // Throws std::runtime_error.
    void open();
    void keepPath(std::chrono::steady_clock::time_point now);

    const std::string m_path;
    FileDescriptor m_fd;
    std::pair<dev_t, ino_t> m_file{}; // what m_fd has open
    std::chrono::steady_clock::time_point m_checked{};
    bool m_reopenFailed = false;
};

} // namespace orivance
