#include "adapters/core/ServiceNotifier.h"

#include "adapters/core/Log.h"

#include <cstdint>
#include <systemd/sd-daemon.h>

namespace orivance {

ServiceNotifier::ServiceNotifier() {
    uint64_t usec = 0;
    // The kiosk is cage's child, not the service's main process: the session leaves
    // $WATCHDOG_PID unset, so any process of the service may feed it.
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    // Fed four times per period: a busy but turning loop is never taken for a hung one.
    m_watchdog.setInterval(static_cast<int>(usec / 4000));
    QObject::connect(&m_watchdog, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    m_watchdog.start();
}

void ServiceNotifier::ready() {
    sd_notify(0, "READY=1");
    logLine(LogPriority::info, "kiosk", "up: start-up done");
}

void ServiceNotifier::stopping() {
    m_watchdog.stop();
    sd_notify(0, "STOPPING=1");
}

} // namespace orivance
