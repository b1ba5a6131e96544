/*
 * Diverts some of Qt's warnings to a page log and passes other messages on to the handler
 * installed before. Qt calls a plain function without an object, so handle reaches the live
 * instance and the former handler through two file-level pointers. The constructor sets both; the
 * destructor reinstalls the former handler and clears only the instance.
 */
#include "adapters/player/ChannelWarnings.h"

#include <QCoreApplication>
#include <QThread>

namespace orivance {

namespace {

ChannelWarnings* current = nullptr;
QtMessageHandler previous = nullptr;

// The beginnings of what the web channel writes about a message it was sent.
bool fromChannel(const QString& text) {
    static const char* const starts[] = {
        "Cannot invoke",
        "Cannot set unknown property",
        "Could not convert argument",
        "Could not write value",
        "Cannot not convert",
        "No candidates found for",
        "Ambiguous overloads",
        "Ignoring additional arguments",
        "Unknown object encountered",
        "Cannot find signal with",
        "JSON message object is missing",
        "Not deleting non-wrapped",
        "No wrapped object",
    };
    for (const char* start : starts) {
        if (text.startsWith(QLatin1String(start)))
            return true;
    }
    return false;
}

} // namespace

ChannelWarnings::ChannelWarnings(PageLog& log) : m_log(log) {
    current = this;
    m_previous = qInstallMessageHandler(handle);
    previous = m_previous;
}

ChannelWarnings::~ChannelWarnings() {
    // The former handler goes back first. The file-level copy of it stays set, so a call of handle
    // already under way can still pass its message on.
    qInstallMessageHandler(m_previous);
    current = nullptr;
}

void ChannelWarnings::handle(QtMsgType type, const QMessageLogContext& context,
                             const QString& text) {
    // The channel speaks on the window's thread, as the page log does.
    if (type == QtWarningMsg && current &&
        QThread::currentThread() == QCoreApplication::instance()->thread() && fromChannel(text)) {
        current->m_log.line("presentation sent the web channel a message it refused: " + text);
        return;
    }
    previous(type, context, text);
}

} // namespace orivance
