#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <string>

namespace orivance {

// The object the page's window.kiosk talks to over the web channel. Each call names the load it
// comes from, so that a page being replaced cannot speak for its successor.
class PresentationBridge : public QObject {
    Q_OBJECT
    // Whether the staff may leave the kiosk from the page (a staff code is set).
    Q_PROPERTY(bool staffExit READ staffExit CONSTANT)

public:
    // The longest command name and argument the player takes: a longer one is refused here,
    // before its copies are made and it crosses to the devices' side.
    static constexpr qsizetype longestCommand = 256;
    static constexpr qsizetype longestArgs = qsizetype{64} * 1024;

    // The staff's code; empty: no way out from the page. Before the first page.
    void setStaffCode(std::string code) { m_staffCode = std::move(code); }
    bool staffExit() const { return !m_staffCode.empty(); }

    // Called by the page: the code the staff gave. The staff's code is the command exitcode, as
    // if the page had raised it; after five wrong codes, codes are not heard for five minutes.
    Q_INVOKABLE void staffCode(const QString& load, const QString& code);
    // Called by the page: a presentation command.
    Q_INVOKABLE void fscommand(const QString& load, const QString& command, const QString& args);
    // Called by the page once its document has been parsed and its scripts have run.
    Q_INVOKABLE void ready(const QString& load);
    // Called by the page when asked: it still answers.
    Q_INVOKABLE void answer(const QString& load);

signals:
    // To the page: a variable has been set.
    void variable(const QString& name, const QString& value);
    // To the page: stop animation and sound.
    void stop();
    // To the page: answer, if you can.
    void ask();

    // To the player.
    void commandRaised(const QString& load, const QString& command, const QString& args);
    // A command too long to take: what it would have carried, in characters.
    void commandRefused(const QString& load, qsizetype length);
    void pageReady(const QString& load);
    void answered(const QString& load);

private:
    std::string m_staffCode;
    int m_wrongCodes = 0;
    QElapsedTimer m_lockedSince;
};

} // namespace orivance
