/*
 * Runs the reopen callback at each timer tick and stops the timer once it returns true.
 */
#include "adapters/devices/DeviceRetry.h"

namespace orivance {

DeviceRetry::DeviceRetry(std::function<bool()> reopen) : m_reopen(std::move(reopen)) {
    m_timer.setInterval(everyMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (m_reopen())
            m_timer.stop();
    });
}

} // namespace orivance
