#pragma once

#include "adapters/core/Trace.h"

#include <chrono>
#include <map>
#include <string>

namespace orivance {

// Reports what the dispatch point caught: a log line on stderr (the journal picks it up) and a
// trace record. The same error from the same handler again and again (a sensor that is not there,
// polled twice a second) is logged once, then summed up once a minute; the trace gets them all.
class DispatchLog {
public:
    explicit DispatchLog(Trace& trace) : m_trace(trace) {}

    void report(const std::string& handler, const std::string& message);

private:
    struct Repeat {
        std::string message;
        long count = 0;
        std::chrono::steady_clock::time_point logged;
    };

    Trace& m_trace;
    std::map<std::string, Repeat> m_last;
};

} // namespace orivance
