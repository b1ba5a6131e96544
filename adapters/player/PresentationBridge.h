#pragma once

#include <QObject>
#include <QString>

namespace orivance {

// The object the page's window.kiosk talks to over the web channel. Each call names the load it
// comes from, so that a page being replaced cannot speak for its successor.
class PresentationBridge : public QObject {
    Q_OBJECT

public:
    // The longest command name and argument the player takes: a longer one is refused here,
    // before its copies are made and it crosses to the devices' side.
    static constexpr qsizetype longestCommand = 256;
    static constexpr qsizetype longestArgs = 64 * 1024;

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
};

} // namespace orivance
