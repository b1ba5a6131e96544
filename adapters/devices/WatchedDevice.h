#pragma once

#include "adapters/core/FileDescriptor.h"
#include "adapters/devices/DeviceRetry.h"

#include <QSocketNotifier>

#include <cstddef>
#include <functional>
#include <memory>

namespace orivance {

// A device file read as its input comes, on the window's thread. Once it has gone away (read ends
// or fails: the far end closed, the adapter was pulled), it stops listening, reports the loss
// once, and, if it was a device, tries again every second until it is back. A plain file or pipe
// that has run dry is only reported lost: it would only be read again.
class WatchedDevice {
public:
    // reopen tries once to open the device again, ready for use; empty while it is not back.
    explicit WatchedDevice(std::function<FileDescriptor()> reopen);
    ~WatchedDevice();
    WatchedDevice(const WatchedDevice&) = delete;
    WatchedDevice& operator=(const WatchedDevice&) = delete;

    // Takes an open device and watches it; window's thread, the device stays until close().
    void watch(FileDescriptor fd);
    // Stops watching and retrying and closes the device; may be called from any callback.
    void close();
    // Whether the device is there and watched now.
    bool watching() const { return bool(m_notifier); }
    // The descriptor while it is watched, for settings and line state; owned by this.
    int fd() const { return m_fd.get(); }

    // Reads at most size bytes of what waits, never waiting; 0 when nothing waits or the device
    // has gone, a loss that is reported once the on_readable in progress returns.
    size_t read(void* buffer, size_t size);

    // Window's thread, when input waits: read() it. The callbacks may close() the device.
    std::function<void()> on_readable;
    // Once per loss, the device closed; retrying says whether it is looked for again.
    std::function<void(bool retrying)> on_lost;
    // When a retry has opened the device again and it is watched.
    std::function<void()> on_back;

private:
    void readable();
    void lost();
    bool reopen();

    std::function<FileDescriptor()> m_reopen;
    FileDescriptor m_fd;
    bool m_isDevice = false;
    bool m_gone = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    DeviceRetry m_retry{[this] { return reopen(); }};
};

} // namespace orivance
