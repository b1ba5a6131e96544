// The nightly screen-off window: when it holds, when it next starts, where it ends.
#include "adapters/core/ScreenOffTimer.h"
#include "adapters/core/ScreenOffWindow.h"
#include "testkit/EventLoop.h"

#include <gtest/gtest.h>

namespace orivance {

namespace {

using namespace std::chrono_literals;

TEST(ScreenOffWindow, HoldsFromItsStartToItsEndAcrossMidnight) {
    struct Case {
        std::string window;
        ScreenOffWindow::TimeOfDay time;
        bool inside;
        // Zero while the time lies inside the window, otherwise the wait until the next start,
        // which may fall on the next day: at 05:00 a window from 01:30 is 20 h 30 min away.
        std::chrono::seconds untilStart;
        std::string end;
    };
    // The start belongs to the window and the end does not: 01:30-05:00 holds at 01:30:00 and at
    // 04:59:59, but no longer at 05:00:00.
    const std::vector<Case> cases{
        // Within one day.
        {"01:30-05:00", 1h + 29min + 59s, false, 1s, "05:00"},
        {"01:30-05:00", 1h + 30min, true, 0s, "05:00"},
        {"01:30-05:00", 4h + 59min + 59s, true, 0s, "05:00"},
        {"01:30-05:00", 5h, false, 20h + 30min, "05:00"},
        // Across midnight.
        {"22:00-06:30", 21h + 59min, false, 1min, "06:30"},
        {"22:00-06:30", 22h, true, 0s, "06:30"},
        {"22:00-06:30", 23h + 59min + 59s, true, 0s, "06:30"},
        {"22:00-06:30", 0s, true, 0s, "06:30"},
        {"22:00-06:30", 6h + 29min + 59s, true, 0s, "06:30"},
        {"22:00-06:30", 6h + 30min, false, 15h + 30min, "06:30"},
        {"23:59-00:00", 23h + 59min + 30s, true, 0s, "00:00"},
        {"23:59-00:00", 0s, false, 23h + 59min, "00:00"},
        {"00:00-00:01", 23h + 59min + 59s, false, 1s, "00:01"},
    };
    for (const Case& c : cases) {
        const auto window = ScreenOffWindow::parse(c.window);
        ASSERT_TRUE(window) << c.window;
        EXPECT_EQ(window->contains(c.time), c.inside) << c.window << " at " << c.time.count();
        EXPECT_EQ(window->untilStart(c.time), c.untilStart) << c.window << " at " << c.time.count();
        EXPECT_EQ(window->endText(), c.end) << c.window;
    }
}

TEST(ScreenOffWindow, AnEmptyTextIsNoWindowAndAnythingButTwoTimesOfDayIsAnError) {
    EXPECT_FALSE(ScreenOffWindow::parse(""));
    for (const std::string bad :
         {"22:00", "22:00-22:00", "00:00-00:00", "24:00-06:00", "22:60-06:00", "22:00-6:00",
          "22.00-06.00", "22:00 - 06:00", "22:00-06:00-07:00", "-06:00", "22:00-", "2a:00-06:00"})
        EXPECT_THROW(ScreenOffWindow::parse(bad), std::invalid_argument) << bad;
}

// A window of the minutes around now, as HH:MM-HH:MM.
std::string windowAroundNow(int fromMinutes, int toMinutes) {
    // The cast drops the seconds, so the window lies on whole minutes: at 10:15:40 the offsets -1
    // and 2 give 10:14-10:17.
    const auto now = std::chrono::duration_cast<std::chrono::minutes>(ScreenOffWindow::now());
    const auto text = [&](int offset) {
        // Adding a day before the second % keeps the minute from going negative: at 00:00 the
        // offset -1 gives -1, then 1439, which prints as 23:59.
        const long minute = ((now.count() + offset) % 1440 + 1440) % 1440;
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%02ld:%02ld", minute / 60 % 24, minute % 60);
        return std::string(buffer);
    };
    return text(fromMinutes) + "-" + text(toMinutes);
}

TEST(ScreenOffTimer, SaysAtOnceWhenTheKioskRunsInsideTheWindowAndNotBefore) {
    int begun = 0;
    ScreenOffTimer inside(ScreenOffWindow::parse(windowAroundNow(-1, 2)));
    // Set only after construction, so a start that the constructor announced by itself would be
    // missed; it has to come from the event loop.
    inside.on_begin = [&] { ++begun; };
    EXPECT_TRUE(processUntil([&] { return begun > 0; }, 60000));

    int early = 0;
    // With the seconds dropped, this start is still more than two minutes off, far beyond the 300
    // ms waited below.
    ScreenOffTimer ahead(ScreenOffWindow::parse(windowAroundNow(3, 4)));
    ahead.on_begin = [&] { ++early; };
    ScreenOffTimer none(std::nullopt);
    none.on_begin = [&] { ++early; };
    processFor(300);
    EXPECT_EQ(early, 0);
    // The first timer has lived through the same wait, so this also shows that it does not
    // announce one window twice.
    EXPECT_EQ(begun, 1);
}

} // namespace

} // namespace orivance
