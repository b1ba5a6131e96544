#pragma once

#include "adapters/player/PageLog.h"

#include <QtMessageHandler>

namespace orivance {

// What the web channel says of the messages a page sends it (a method it may not call, an
// unknown object or index, arguments it cannot take) goes to the page's log, a few lines a
// minute, rather than one stderr line for each message. Everything else is written as before.
// One at a time; on the window's thread, and the log must outlive it.
class ChannelWarnings {
public:
    explicit ChannelWarnings(PageLog& log);
    ~ChannelWarnings();
    ChannelWarnings(const ChannelWarnings&) = delete;
    ChannelWarnings& operator=(const ChannelWarnings&) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    PageLog& m_log;
    QtMessageHandler m_previous;
};

} // namespace orivance
