#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace orivance {

// Light simulated kiosks in one Node.js process (testkit/fleet-sim/simulated-fleet.mjs): an MQTT
// connection each, with its last will, its retained status and presence. Killed with its owner.
class SimulatedFleet {
public:
    struct Options {
        std::string broker; // mqtt://127.0.0.1:PORT
        int count = 1;
        std::string name = "k"; // ids name + number
        int first = 1;
        std::string password; // each kiosk logs in as its id; empty: no account
        int everySeconds = 0; // the status again every so often; 0: at connections only
        std::string status;   // instead of the usual status; "{id}" becomes the id
    };

    SimulatedFleet(const std::string& script, const Options& options) {
        QStringList arguments{QString::fromStdString(script),         "--broker",
                              QString::fromStdString(options.broker), "--count",
                              QString::number(options.count),         "--name",
                              QString::fromStdString(options.name),   "--first",
                              QString::number(options.first),         "--every",
                              QString::number(options.everySeconds)};
        if (!options.password.empty())
            arguments << "--password" << QString::fromStdString(options.password);
        if (!options.status.empty())
            arguments << "--status" << QString::fromStdString(options.status);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start("node", arguments);
        m_process.waitForStarted();
    }
    ~SimulatedFleet() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                kill();
        }
    }
    SimulatedFleet(const SimulatedFleet&) = delete;
    SimulatedFleet& operator=(const SimulatedFleet&) = delete;

    // Waits until every kiosk has connected once.
    bool waitConnected(std::chrono::milliseconds timeout) {
        return waitForLine([](const std::string& line) { return line.starts_with("connected "); },
                           timeout);
    }

    // The first line from `from` on that holds, read as it comes; false after the timeout.
    template <typename Wanted>
    bool waitForLine(Wanted wanted, std::chrono::milliseconds timeout, size_t from = 0) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (true) {
            readLines();
            for (size_t i = from; i < m_lines.size(); ++i) {
                if (wanted(m_lines[i]))
                    return true;
            }
            if (elapsed.elapsed() > timeout.count() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
    }

    const std::vector<std::string>& lines() {
        readLines();
        return m_lines;
    }

    // Tells every kiosk to send its status again with this phase in it.
    void phase(const std::string& text) {
        m_process.write(QByteArray::fromStdString("phase " + text + "\n"));
        m_process.waitForBytesWritten();
    }

    // Ends the kiosks as a power cut would: the broker sends their last wills.
    void kill() {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    void readLines() {
        // Without an event loop the pipe is read only when asked to.
        while (m_process.waitForReadyRead(0)) {
        }
        while (m_process.canReadLine())
            m_lines.push_back(m_process.readLine().trimmed().toStdString());
    }

    QProcess m_process;
    std::vector<std::string> m_lines;
};

} // namespace orivance
