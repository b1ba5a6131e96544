/*
 * Raises a trace event for each failure and thins out the log lines by remembering, per handler,
 * the last message and when it was logged.
 */
#include "adapters/core/DispatchLog.h"

#include "adapters/core/Log.h"

namespace orivance {

void DispatchLog::report(const std::string& handler, const std::string& message) {
    m_trace.events.raise(kioskEvent::HandlerFailed{handler, message});
    const auto now = std::chrono::steady_clock::now();
    Repeat& last = m_last[handler];
    if (last.message != message) {
        last = {message, 0, now};
        logLine(LogPriority::error, "dispatch", handler + ": " + message,
                {{"KIOSK_HANDLER", handler}});
        return;
    }
    ++last.count;
    // Checked only when a repeat arrives. At two failures a second, the line after a minute says
    // "again 120 times".
    if (now - last.logged >= std::chrono::minutes(1)) {
        logLine(LogPriority::error, "dispatch",
                handler + ": " + message + " (again " + std::to_string(last.count) +
                    " times since last reported)",
                {{"KIOSK_HANDLER", handler}});
        last.count = 0;
        last.logged = now;
    }
}

} // namespace orivance
