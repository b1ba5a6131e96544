/*
 * Turns the window's text into two times of day and answers questions about them by arithmetic on
 * a 24-hour clock, without dates. parse() is the way to make a window, and it refuses equal ends,
 * so contains() can tell a window within one day from one over midnight by order alone.
 * untilStart() builds on contains().
 */
#include "adapters/core/ScreenOffWindow.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace orivance {

namespace {

constexpr std::chrono::seconds day = std::chrono::hours(24);

std::chrono::minutes timeOfDay(std::string_view text) {
    const auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    // The length is tested first, because digit() indexes the text without a check of its own.
    if (text.size() != 5 || !digit(0) || !digit(1) || text[2] != ':' || !digit(3) || !digit(4))
        throw std::invalid_argument("\"" + std::string(text) + "\" is not HH:MM");
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
    if (hours > 23 || minutes > 59)
        throw std::invalid_argument(std::string(text) + " is no time of day (00:00 to 23:59)");
    return std::chrono::hours(hours) + std::chrono::minutes(minutes);
}

} // namespace

std::optional<ScreenOffWindow> ScreenOffWindow::parse(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    const auto dash = text.find('-');
    if (dash == text.npos)
        throw std::invalid_argument("\"" + std::string(text) + "\" is not HH:MM-HH:MM");
    const auto start = timeOfDay(text.substr(0, dash));
    // A second dash stays in this part and is refused by timeOfDay().
    const auto end = timeOfDay(text.substr(dash + 1));
    if (start == end)
        throw std::invalid_argument("the window ends where it starts");
    return ScreenOffWindow(start, end);
}

ScreenOffWindow::TimeOfDay ScreenOffWindow::now() {
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    // A leap second, 60, at 23:59 would make a full 24 h, which TimeOfDay excludes.
    return std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
           std::chrono::seconds(std::min(local.tm_sec, 59));
}

bool ScreenOffWindow::contains(TimeOfDay time) const {
    if (m_start < m_end)
        return time >= m_start && time < m_end;
    // For 22:00-06:00, 23:00 passes the first test and 05:59 the second; 06:00 passes neither.
    return time >= m_start || time < m_end;
}

std::chrono::seconds ScreenOffWindow::untilStart(TimeOfDay time) const {
    if (contains(time))
        return std::chrono::seconds(0);
    // Adding a day keeps the difference positive: from 23:00 to a 01:00 start, 1 - 23 + 24 = 2 h.
    return (m_start - time + day) % day;
}

std::string ScreenOffWindow::endText() const {
    const auto twoDigits = [](long value) {
        return std::string{static_cast<char>('0' + value / 10),
                           static_cast<char>('0' + value % 10)};
    };
    return twoDigits(m_end.count() / 60) + ":" + twoDigits(m_end.count() % 60);
}

} // namespace orivance
