/*
 * Writes a kind's first message at once and counts its repeats; with no timer here, a count is
 * written only when a later report finds the minute over.
 */
#include "adapters/core/RepeatLog.h"

namespace orivance {

void RepeatLog::report(const std::string& kind, const std::string& message) {
    const auto now = std::chrono::steady_clock::now();
    const auto [repeat, first] = m_kinds.try_emplace(kind, Repeat{0, now});
    const bool due = now - repeat->second.logged >= std::chrono::minutes(1);
    // Due with nothing counted: the kind was quiet for a minute, so it is written as if new.
    if (first || (due && repeat->second.count == 0)) {
        m_write(message);
        repeat->second = {0, now};
        return;
    }
    ++repeat->second.count;
    if (!due)
        return;
    m_write(message + " (again " + std::to_string(repeat->second.count) +
            " times since last reported)");
    repeat->second = {0, now};
}

} // namespace orivance
