#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace orivance {

// Events not yet handed to the broker, oldest first. Bounded: when full, the oldest goes and is
// counted.
class EventQueue {
public:
    explicit EventQueue(size_t capacity = 1000) : m_capacity(capacity) {}

    void push(std::string event) {
        if (m_events.size() == m_capacity) {
            m_events.pop_front();
            ++m_dropped;
        }
        m_events.push_back(std::move(event));
    }
    bool empty() const { return m_events.empty(); }
    size_t size() const { return m_events.size(); }
    const std::string& front() const { return m_events.front(); }
    void pop() { m_events.pop_front(); }
    // How many events were dropped since the start.
    uint64_t dropped() const { return m_dropped; }

private:
    size_t m_capacity;
    std::deque<std::string> m_events;
    uint64_t m_dropped = 0;
};

} // namespace orivance
