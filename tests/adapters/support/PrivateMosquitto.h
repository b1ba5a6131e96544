#pragma once

#include "testkit/Loopback.h"
#include "testkit/TempFolder.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <filesystem>
#include <map>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace orivance {

// A Mosquitto broker of the test's own on a free loopback port, with the fleet's documented ACL
// and a password file made for the accounts given. Stopped with the test.
class PrivateMosquitto {
public:
    // accounts: user name and password; listeners: more of them (TLS ones, say).
    explicit PrivateMosquitto(const std::map<std::string, std::string>& accounts,
                              const std::string& listeners = "")
        : m_port(freeLoopbackPort()) {
        const auto passwords = m_folder.path() / "passwd";
        m_folder.write("passwd", "");
        for (const auto& [user, password] : accounts) {
            QProcess tool;
            tool.start("mosquitto_passwd",
                       {"-b", QString::fromStdString(passwords.string()),
                        QString::fromStdString(user), QString::fromStdString(password)});
            if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
                throw std::runtime_error("mosquitto_passwd failed");
        }
        const passwd* self = ::getpwuid(::geteuid());
        m_folder.write("mosquitto.conf",
                       "per_listener_settings false\n" + listeners + "listener " +
                           std::to_string(m_port) + " 127.0.0.1\n" +
                           "allow_anonymous false\n"
                           "password_file " +
                           passwords.string() + "\nacl_file " + aclFile() +
                           "\npersistence false\nlog_type error\nlog_type warning\n"
                           "user " +
                           (self ? self->pw_name : "root") + "\n");
        start();
    }
    ~PrivateMosquitto() { stop(); }
    PrivateMosquitto(const PrivateMosquitto&) = delete;
    PrivateMosquitto& operator=(const PrivateMosquitto&) = delete;

    // The fleet's ACL, as the README documents it.
    static std::string aclFile() {
        return std::string(KIOSK_SOURCE_FOLDER) + "/tools/fleet/orivance.acl";
    }

    // A TLS WebSockets listener for the operators' dashboard. Mosquitto 2.0 binds a WebSockets
    // listener to an interface rather than an address: "lo" keeps it on loopback.
    static std::string websocketsListener(int port, const std::string& certificate,
                                          const std::string& key) {
        return "listener " + std::to_string(port) + " lo\nprotocol websockets\ncertfile " +
               certificate + "\nkeyfile " + key + "\n";
    }

    int port() const { return m_port; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(m_port); }
    qint64 pid() const { return m_broker.processId(); }

    // Starts the broker (again, on the same port) and waits until it takes connections.
    void start() {
        m_broker.setProcessChannelMode(QProcess::ForwardedChannels);
        m_broker.start("mosquitto", {"-c", QString::fromStdString(
                                               (m_folder.path() / "mosquitto.conf").string())});
        if (!m_broker.waitForStarted(10000))
            throw std::runtime_error("cannot start mosquitto");
        QElapsedTimer elapsed;
        elapsed.start();
        while (!acceptsOnLoopback(m_port)) {
            if (elapsed.elapsed() > 10000 || m_broker.state() != QProcess::Running)
                throw std::runtime_error("mosquitto does not listen on its port");
            QThread::msleep(20);
        }
    }

    void stop() {
        if (m_broker.state() == QProcess::NotRunning)
            return;
        m_broker.terminate();
        if (!m_broker.waitForFinished(10000)) {
            m_broker.kill();
            m_broker.waitForFinished();
        }
    }

private:
    TempFolder m_folder;
    int m_port;
    QProcess m_broker;
};

} // namespace orivance
