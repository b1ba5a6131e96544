#pragma once

#include <cstdint>

namespace orivance {

// Keeps the screen awake while it exists, through the session's screen saver service where
// there is one; without a session bus it does nothing.
class IdleInhibitor {
public:
    IdleInhibitor();
    ~IdleInhibitor();
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

private:
    uint32_t m_cookie = 0;
};

} // namespace orivance
