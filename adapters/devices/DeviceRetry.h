#pragma once

#include <QTimer>

#include <functional>

namespace orivance {

// Tries once a second to open again a device that went away (an adapter pulled, a link under
// /dev/serial/by-id that points at a new node once it is plugged back in), until it is back. A
// second apart, so that a device that stays away costs one failed open a second and nothing more.
class DeviceRetry {
public:
    static constexpr int everyMs = 1000;

    // reopen returns true once the device is open again.
    explicit DeviceRetry(std::function<bool()> reopen);
    DeviceRetry(const DeviceRetry&) = delete;
    DeviceRetry& operator=(const DeviceRetry&) = delete;

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }

private:
    std::function<bool()> m_reopen;
    QTimer m_timer;
};

} // namespace orivance
