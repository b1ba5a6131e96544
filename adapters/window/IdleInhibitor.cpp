/*
 * Asks the session's screen saver over D-Bus not to start, and withdraws the request on
 * destruction. The cookie from the reply links the two calls; while it is 0, nothing is held and
 * the destructor makes no call.
 */
#include "adapters/window/IdleInhibitor.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace orivance {

namespace {

constexpr const char* service = "org.freedesktop.ScreenSaver";
constexpr const char* object = "/org/freedesktop/ScreenSaver";

} // namespace

IdleInhibitor::IdleInhibitor() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusInterface screenSaver(service, object, service, bus);
    const QDBusReply<uint32_t> reply =
        screenSaver.call("Inhibit", "orivance-kiosk", "the kiosk presentation is showing");
    // An error reply, as when no such service runs, leaves the cookie at 0.
    if (reply.isValid())
        m_cookie = reply.value();
}

IdleInhibitor::~IdleInhibitor() {
    if (m_cookie == 0)
        return;
    QDBusInterface screenSaver(service, object, service, QDBusConnection::sessionBus());
    screenSaver.call("UnInhibit", m_cookie);
}

} // namespace orivance
