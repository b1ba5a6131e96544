/*
 * Pins down the runtime rules that event handlers rely on: how EventDispatch contains exceptions,
 * when simulated timers tick and how numbers are converted. SimClock advances only when told to,
 * so the timer tests can name exact tick times without sleeping.
 */
#include "controller/Conversions.h"
#include "controller/interfaces/EventDispatch.h"
#include "controller/interfaces/RuntimeError.h"
#include "tests/support/SimClock.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace orivance {

namespace {

// Run catches whatever a handler throws, so the calls after it still work. A RuntimeError is
// reported with its number, a standard exception with its text and any other type as unknown; a
// handler that succeeds reports nothing.
TEST(EventDispatch, AnExceptionEndsItsHandlerAndIsReportedOnce) {
    EventDispatch dispatch;
    std::vector<std::string> reports;
    dispatch.on_error = [&](const std::string& handler, const std::string& message) {
        reports.push_back(handler + ": " + message);
    };
    bool after = false;
    dispatch.Run("Timer1_Timer", [&] {
        throw RuntimeError(53, "File not found");
        after = true;
    });
    dispatch.Run("FSCommand", [] { throw std::logic_error("broken"); });
    dispatch.Run("OnComm", [] { throw 42; });
    dispatch.Run("DataEvent", [] {});
    EXPECT_FALSE(after);
    EXPECT_EQ(reports, (std::vector<std::string>{"Timer1_Timer: error 53: File not found",
                                                 "FSCommand: broken", "OnComm: unknown error"}));
}

TEST(SimClock, TimersFollowTheWindowTimerRules) {
    EventDispatch dispatch;
    SimClock clock(dispatch);
    SimTimer timer(clock, "t");
    std::vector<int64_t> ticks;
    timer.on_timer = [&] { ticks.push_back(clock.now()); };

    clock.advance(1000);
    EXPECT_TRUE(ticks.empty()) << "enabled with interval 0 never ticks";
    timer.Interval(100);
    clock.advance(250);
    // The countdown began at 1000, when the interval was set, not at time zero.
    EXPECT_EQ(ticks, (std::vector<int64_t>{1100, 1200}));
    timer.Enabled(true); // already running: no restart
    clock.advance(50);
    EXPECT_EQ(ticks.back(), 1300);
    clock.advance(20);
    timer.Interval(100); // restarts the countdown from 1320
    clock.advance(100);
    EXPECT_EQ(ticks.back(), 1420);
    timer.Enabled(false);
    clock.advance(1000);
    // The four ticks are 1100, 1200, 1300 and 1420; disabling the timer stopped the rest.
    EXPECT_EQ(ticks.size(), 4u);
}

TEST(SimClock, ALateTickComesOnceNotInABurst) {
    EventDispatch dispatch;
    SimClock clock(dispatch);
    SimTimer slow(clock, "slow");
    SimTimer fast(clock, "fast");
    std::vector<int64_t> fastTicks;
    // Spending time inside the handler stands for slow work that holds up the other timer.
    slow.on_timer = [&] { clock.spend(1000); };
    fast.on_timer = [&] { fastTicks.push_back(clock.now()); };
    slow.Interval(5000);
    fast.Interval(100);
    clock.advance(5000); // the slow handler holds the thread from 5000 to 6000
    clock.advance(1000);
    // fast ticks at 100 … 4900; its tick due at 5000 is held up and comes once, at 6000.
    ASSERT_EQ(fastTicks.size(), 60u);
    EXPECT_EQ(fastTicks[48], 4900);
    EXPECT_EQ(fastTicks[49], 6000);
    EXPECT_EQ(fastTicks[50], 6100);
}

TEST(Conversions, CIntRoundsHalvesToEvenAndOverflows) {
    EXPECT_EQ(CInt(44.5), 44);
    EXPECT_EQ(CInt(45.5), 46);
    EXPECT_EQ(CInt(-2.5), -2);
    EXPECT_EQ(CInt(88.19), 88);
    EXPECT_EQ(CInt(32767.4), 32767);
    // The range is checked after rounding: 32767.5 goes to the even 32768, which no longer fits in
    // 16 bits, while 32767.4 above still does.
    EXPECT_THROW(CInt(32767.5), RuntimeError);
    EXPECT_THROW(CInt(-32769), RuntimeError);
    // Int goes down to the next lower whole number, also for negatives, rather than cutting off
    // the fraction.
    EXPECT_EQ(Int(-3.5), -4);
}

} // namespace

} // namespace orivance
