/*
 * Checks IdleInhibitor against a private D-Bus daemon, with a fake screen saver service registered
 * on it. The inhibitor's calls cross the bus to the fake, which notes them as text and answers
 * from another thread. The test then compares the notes while the inhibitor lives and after it is
 * gone.
 */
#include "adapters/window/IdleInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orivance {

namespace {

// The session's screen saver service, answering on a thread of its own (the inhibitor waits for
// its replies), noting each call.
class FakeScreenSaver : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override {
        return R"(<interface name="org.freedesktop.ScreenSaver">
            <method name="Inhibit"><arg direction="in" type="s"/><arg direction="in" type="s"/>
                                   <arg direction="out" type="u"/></method>
            <method name="UnInhibit"><arg direction="in" type="u"/></method></interface>)";
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves the message unhandled, and Qt answers the caller with an error.
        if (message.interface() != "org.freedesktop.ScreenSaver")
            return false;
        std::string call = message.member().toStdString();
        for (const QVariant& arg : message.arguments())
            call += " " + arg.toString().toStdString();
        {
            // The call is noted before the reply goes out, so a caller that has its reply can
            // already find the call in calls(). The mutex is needed because the test reads from
            // its own thread.
            QMutexLocker lock(&m_mutex);
            m_calls.push_back(call);
        }
        // Inhibit hands out the cookie 42, which the test expects back in UnInhibit.
        connection.send(message.member() == "Inhibit"
                            ? message.createReply(QVariant::fromValue(uint(42)))
                            : message.createReply());
        return true;
    }

    std::vector<std::string> calls() const {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

private:
    mutable QMutex m_mutex;
    std::vector<std::string> m_calls;
};

TEST(IdleInhibitor, HoldsTheSessionsScreenSaverOffWhileItLives) {
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForReadyRead(5000)) << "dbus-daemon did not start";
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    // Qt looks this address up when the session bus is first used, so it has to be set before the
    // inhibitor is made.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    QThread serviceThread;
    FakeScreenSaver screenSaver;
    // Qt delivers the bus calls in the thread the object belongs to. If that were the test's
    // thread, an inhibitor blocked on its reply would wait for itself.
    screenSaver.moveToThread(&serviceThread);
    serviceThread.start();
    // A named connection of its own keeps the service apart from the process's shared session bus
    // connection.
    QDBusConnection service = QDBusConnection::connectToBus(address, "screensaver");
    ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/ScreenSaver", &screenSaver));

    {
        IdleInhibitor inhibitor;
        EXPECT_EQ(
            screenSaver.calls(),
            std::vector<std::string>{"Inhibit orivance-kiosk the kiosk presentation is showing"});
    }
    EXPECT_EQ(screenSaver.calls().back(), "UnInhibit 42");

    // The fake leaves the bus before its thread stops, and the daemon is ended last.
    service.unregisterObject("/org/freedesktop/ScreenSaver");
    QDBusConnection::disconnectFromBus("screensaver");
    serviceThread.quit();
    serviceThread.wait();
    bus.kill();
    bus.waitForFinished();
}

} // namespace

} // namespace orivance
