#pragma once

#include "adapters/core/FileDescriptor.h"
#include "adapters/devices/WatchedDevice.h"

#include <functional>
#include <string>

namespace orivance {

// One kind of card reader device: how it is opened and taken, and how its input becomes the text
// of each swipe. Chosen once, when the reader is opened; used on the window's thread.
class SwipeSource {
public:
    virtual ~SwipeSource() = default;

    // Opens the device without waiting; empty when it cannot be, errno saying why.
    virtual FileDescriptor open(const std::string& path) const = 0;
    // Tries once to take the open device for ourselves and sets it up; false while it is taken.
    virtual bool take(int fd) const = 0;
    // Reads what waits on the device; each whole swipe's text goes to on_swipe, which wipes it.
    virtual void read(WatchedDevice& device) = 0;
    // Forgets half a swipe: the device went away.
    virtual void reset() = 0;

    // Called from read() with the text of one swipe, to be wiped once parsed.
    std::function<void(std::string& text)> on_swipe;
};

} // namespace orivance
