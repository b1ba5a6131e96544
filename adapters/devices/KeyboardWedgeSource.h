#pragma once

#include "adapters/devices/KeyboardWedge.h"
#include "adapters/devices/SwipeSource.h"

namespace orivance {

// A USB keyboard-wedge reader read through evdev ("evdev:/dev/input/..."), grabbed so that a swipe
// never types into the presentation.
class KeyboardWedgeSource : public SwipeSource {
public:
    FileDescriptor open(const std::string& path) const override;
    bool take(int fd) const override;
    void read(WatchedDevice& device) override;
    void reset() override;

private:
    KeyboardWedge m_keys;
};

} // namespace orivance
