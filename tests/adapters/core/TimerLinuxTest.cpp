/*
 * Runs TimerLinux on a real event loop and counts its on_timer calls over fixed waits. It ticks
 * only while enabled with an interval above zero, does not make up for missed ticks, and hands a
 * handler's exception to EventDispatch.
 */
#include "adapters/core/TimerLinux.h"

#include "testkit/EventLoop.h"

#include <QThread>

#include <gtest/gtest.h>

namespace orivance {

namespace {

TEST(TimerLinux, TicksOnlyWithAnIntervalWhileEnabled) {
    EventDispatch dispatch;
    TimerLinux timer(dispatch, "Timer1_Timer");
    int ticks = 0;
    timer.on_timer = [&] { ++ticks; };
    EXPECT_TRUE(timer.Enabled());
    processFor(100);
    EXPECT_EQ(ticks, 0) << "enabled with interval 0 never ticks";
    timer.Interval(20);
    // Five ticks fit into 110 ms at 20 ms each; one more or less is allowed for scheduling.
    processFor(110);
    EXPECT_GE(ticks, 4);
    EXPECT_LE(ticks, 6);
    timer.Enabled(false);
    const int stopped = ticks;
    processFor(100);
    EXPECT_EQ(ticks, stopped);
}

TEST(TimerLinux, WritingTheIntervalRestartsTheCountdownAndEnablingARunningTimerDoesNot) {
    EventDispatch dispatch;
    TimerLinux timer(dispatch, "Timer2_Timer");
    int ticks = 0;
    timer.on_timer = [&] { ++ticks; };
    timer.Interval(150);
    // Each write comes 100 ms into a 150 ms countdown and starts it again. Without that, these 400
    // ms would hold two ticks.
    for (int i = 0; i < 4; ++i) {
        processFor(100);
        timer.Interval(150);
    }
    EXPECT_EQ(ticks, 0);
    processFor(100);
    // The countdown is 100 ms old here and ends in the next wait. Had this call restarted it, the
    // tick would come 50 ms too late to be counted.
    timer.Enabled(true);
    processFor(100);
    EXPECT_EQ(ticks, 1);
}

TEST(TimerLinux, ALateTickComesOnce) {
    EventDispatch dispatch;
    TimerLinux timer(dispatch, "Timer1_Timer");
    int ticks = 0;
    timer.on_timer = [&] { ++ticks; };
    timer.Interval(50);
    QThread::msleep(400); // a handler holding the thread for eight intervals
    processFor(30);
    EXPECT_EQ(ticks, 1);
}

TEST(TimerLinux, AHandlerErrorIsReportedAndTheTimerGoesOn) {
    EventDispatch dispatch;
    std::vector<std::string> reports;
    dispatch.on_error = [&](const std::string& handler, const std::string&) {
        reports.push_back(handler);
    };
    TimerLinux timer(dispatch, "Timer3_Timer");
    timer.on_timer = [] { throw std::runtime_error("sensor gone"); };
    timer.Interval(30);
    processFor(100);
    EXPECT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), "Timer3_Timer");
}

} // namespace

} // namespace orivance
