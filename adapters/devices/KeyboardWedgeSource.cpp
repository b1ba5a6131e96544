/*
 * Reads input events from an evdev device in batches and feeds them to m_keys, which keeps a
 * swipe's state between reads, then passes each finished text to on_swipe.
 */
#include "adapters/devices/KeyboardWedgeSource.h"

#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>

namespace orivance {

FileDescriptor KeyboardWedgeSource::open(const std::string& path) const {
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

// The grab belongs to the open descriptor and ends when it is closed; it fails while another
// program holds one.
bool KeyboardWedgeSource::take(int fd) const { return ::ioctl(fd, EVIOCGRAB, 1) == 0; }

void KeyboardWedgeSource::read(WatchedDevice& device) {
    input_event events[64];
    const size_t got = device.read(events, sizeof events);
    for (size_t i = 0; i < got / sizeof(input_event); ++i) {
        if (auto text = m_keys.feed(events[i].type, events[i].code, events[i].value);
            text && on_swipe)
            on_swipe(*text);
    }
    explicit_bzero(events, sizeof events); // nothing of a swipe stays in a buffer
}

void KeyboardWedgeSource::reset() { m_keys.reset(); }

} // namespace orivance
