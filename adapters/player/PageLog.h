#pragma once

#include <QTimer>

#include <string>

namespace orivance {

// The log lines that a presentation can cause (its dialogs, its renderer ending or hanging, its
// flood of commands): each is one line of at most 300 characters, and at most ten are written in
// a minute. The rest are counted and summed up in one line when the minute is over, so that a page
// in a loop cannot fill the journal.
class PageLog {
public:
    static constexpr int linesPerMinute = 10;
    static constexpr qsizetype longestText = 300;

    PageLog();
    PageLog(const PageLog&) = delete;
    PageLog& operator=(const PageLog&) = delete;

    void line(const QString& text);

private:
    void minuteOver();

    QTimer m_minute;
    int m_lines = 0;
    long m_withheld = 0;
};

} // namespace orivance
