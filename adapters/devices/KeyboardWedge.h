#pragma once

#include "adapters/devices/CardSwipe.h"

#include <optional>
#include <string>

namespace orivance {

// Turns key events of a keyboard-wedge reader (US layout) into the text of each swipe.
class KeyboardWedge {
public:
    ~KeyboardWedge();

    // Feeds one input event; returns the swipe's text when Enter ends it.
    std::optional<std::string> feed(unsigned type, unsigned code, int value);
    // Forgets the swipe so far and the shift key: the reader went away.
    void reset();

private:
    std::string m_text;
    bool m_shift = false;
    bool m_overflow = false;
};

} // namespace orivance
