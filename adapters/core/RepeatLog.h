#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace orivance {

// A log line once, then what came again summed up once a minute: a client or a broker can make
// the same trouble thousands of times a second, and the journal must not fill with it. For one
// thread.
class RepeatLog {
public:
    explicit RepeatLog(std::function<void(const std::string& line)> write)
        : m_write(std::move(write)) {}

    // kind: what went wrong, whatever the details in message.
    void report(const std::string& kind, const std::string& message);
    // A kind that has been set right: its next occurrence is worth a line at once.
    void clear(const std::string& kind) { m_kinds.erase(kind); }

private:
    struct Repeat {
        long count = 0;
        std::chrono::steady_clock::time_point logged;
    };
    std::function<void(const std::string&)> m_write;
    std::map<std::string, Repeat> m_kinds;
};

} // namespace orivance
