#pragma once

#include "testkit/Patience.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>

namespace orivance {

// The dashboard in Debian's chromium, headless, through tests/dashboard/driver.mjs: one command
// a line, one answer a line. A command that fails throws, with the driver's reason.
class DashboardPage {
public:
    DashboardPage(const std::string& driver, const std::string& page,
                  const std::string& certificate) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start("node", {QString::fromStdString(driver)});
        if (!m_process.waitForStarted())
            throw std::runtime_error("cannot start node");
        send({{"do", "open"},
              {"url", QString::fromStdString("file://" + page)},
              {"certificate", QString::fromStdString(certificate)}});
    }
    ~DashboardPage() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    DashboardPage(const DashboardPage&) = delete;
    DashboardPage& operator=(const DashboardPage&) = delete;

    QJsonValue send(const QJsonObject& command) {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n");
        // The driver has its own deadline for waits; this one is for a driver that hangs.
        const int limit = static_cast<int>(patience.count()) * 2;
        QElapsedTimer elapsed;
        elapsed.start();
        while (!m_process.canReadLine()) {
            if (elapsed.elapsed() > limit || m_process.state() == QProcess::NotRunning)
                throw std::runtime_error("the browser driver did not answer " +
                                         command["do"].toString().toStdString());
            m_process.waitForReadyRead(100);
        }
        const QJsonObject answer = QJsonDocument::fromJson(m_process.readLine()).object();
        if (!answer["ok"].toBool())
            throw std::runtime_error(answer["error"].toString().toStdString());
        return answer["value"];
    }

    // Types the operator's account in and connects.
    void login(int port, const std::string& user, const std::string& password) {
        fill("#broker", "wss://127.0.0.1:" + std::to_string(port));
        fill("#username", user);
        fill("#password", password);
        send({{"do", "click"}, {"selector", "#connect"}});
    }

    void fill(const std::string& selector, const std::string& value) {
        send({{"do", "fill"},
              {"selector", QString::fromStdString(selector)},
              {"value", QString::fromStdString(value)}});
    }
    void click(const std::string& selector) {
        send({{"do", "click"}, {"selector", QString::fromStdString(selector)}});
    }
    void select(const std::string& selector, const std::string& value) {
        send({{"do", "select"},
              {"selector", QString::fromStdString(selector)},
              {"value", QString::fromStdString(value)}});
    }
    void file(const std::string& selector, const std::string& path) {
        send({{"do", "file"},
              {"selector", QString::fromStdString(selector)},
              {"path", QString::fromStdString(path)}});
    }
    QJsonValue eval(const std::string& js) {
        return send({{"do", "eval"}, {"js", QString::fromStdString(js)}});
    }
    // Until the expression is truthy in the page: its value, or a throw after the patience.
    QJsonValue wait(const std::string& js) {
        return send({{"do", "wait"},
                     {"js", QString::fromStdString(js)},
                     {"timeout", static_cast<double>(patience.count())}});
    }
    void screenshot(const std::string& path, int width, int height) {
        send({{"do", "screenshot"},
              {"path", QString::fromStdString(path)},
              {"width", width},
              {"height", height},
              {"fullPage", true}});
    }
    // What the page threw or logged as an error, and any dialog it opened.
    QJsonArray errors() { return send({{"do", "errors"}}).toArray(); }

private:
    QProcess m_process;
};

} // namespace orivance
