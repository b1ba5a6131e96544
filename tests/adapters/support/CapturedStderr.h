#pragma once

#include <gtest/gtest.h>
#include <string>

namespace orivance {

// What the process writes to stderr while this lives. gtest allows one capture at a time and
// aborts the process at the next one if a capture is left open, as a failed assertion that
// returns early would leave it: the capture ends with its owner, however the test ends.
class CapturedStderr {
public:
    CapturedStderr() { testing::internal::CaptureStderr(); }
    ~CapturedStderr() { text(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // Ends the capture (at the first call) and returns what was written.
    const std::string& text() {
        if (m_open) {
            m_text = testing::internal::GetCapturedStderr();
            m_open = false;
        }
        return m_text;
    }

private:
    bool m_open = true;
    std::string m_text;
};

} // namespace orivance
