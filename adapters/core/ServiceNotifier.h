#pragma once

#include <QTimer>

namespace orivance {

// Tells systemd (Type=notify) that the kiosk is up, and feeds its watchdog from the event loop:
// a loop that stops turning stops the feeding, and systemd restarts the kiosk. Outside systemd
// it does nothing. Lives on the event thread.
class ServiceNotifier {
public:
    ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // Start-up is over: the kiosk is up.
    void ready();
    // The kiosk is ending in order; systemd does not take the end for a crash.
    void stopping();

private:
    QTimer m_watchdog;
};

} // namespace orivance
