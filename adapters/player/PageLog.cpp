/*
 * Limits and tidies the log lines a page causes. line() starts the minute with the first line,
 * then writes or counts; minuteOver() sums up what was counted.
 */
#include "adapters/player/PageLog.h"

#include "adapters/core/Log.h"

namespace orivance {

PageLog::PageLog() {
    m_minute.setSingleShot(true);
    m_minute.setInterval(60'000);
    QObject::connect(&m_minute, &QTimer::timeout, [this] { minuteOver(); });
}

void PageLog::line(const QString& text) {
    if (!m_minute.isActive())
        m_minute.start();
    if (m_lines >= linesPerMinute) {
        ++m_withheld;
        return;
    }
    ++m_lines;
    // One line whatever the page put in it: its text must not forge lines of the log.
    QString shown = text.left(longestText);
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    if (text.size() > longestText)
        shown += u'…';
    logLine(shown.toStdString());
}

void PageLog::minuteOver() {
    m_lines = 0;
    if (m_withheld == 0)
        return;
    logLine("presentation: " + std::to_string(m_withheld) +
            " more lines like these in the last minute were not logged");
    m_withheld = 0;
    // The summary counts as the next minute's first line, leaving room for nine more. The timer is
    // single-shot, so it is started again here.
    m_lines = 1;
    m_minute.start();
}

} // namespace orivance
