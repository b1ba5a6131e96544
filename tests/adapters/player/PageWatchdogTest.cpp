#include "adapters/player/PageWatchdog.h"

#include "testkit/EventLoop.h"
#include "testkit/Patience.h"

#include <QTimer>

#include <gtest/gtest.h>
#include <thread>

namespace orivance {

namespace {

// A page that answers each ask some time after it: a watchdog on real time, with its asks, answers
// and hangs counted.
struct Watched {
    explicit Watched(int answerAfterMs) {
        watchdog.on_ask = [this, answerAfterMs] {
            ++asks;
            if (before_answer)
                before_answer();
            QTimer::singleShot(answerAfterMs, &context, [this] {
                ++answers;
                watchdog.answered();
            });
        };
        watchdog.on_hung = [this] { ++hung; };
        watchdog.watch();
        watchdog.ready();
    }

    QObject context;
    PageWatchdog watchdog;
    std::function<void()> before_answer;
    int asks = 0;
    int answers = 0;
    int hung = 0;
};

// Takes eleven seconds: the first ask, and the answer six seconds on.
TEST(PageWatchdog, APageThatAnswersLateButInTimeIsNotHungAndSetsThePace) {
    Watched page(6000);
    ASSERT_TRUE(
        processUntil([&] { return page.answers >= 1; }, static_cast<int>(patience.count())));
    EXPECT_EQ(page.hung, 0) << "six seconds after the ask, though eleven after the last answer";
    EXPECT_GT(page.watchdog.hungAfter(), PageWatchdog::hungAfterMs) << "twice the longest answer";
}

// Takes nineteen seconds: the first ask, a stall past the page's time, and the answers after it.
TEST(PageWatchdog, AStallOfTheKiosksOwnLoopIsNotBlamedOnThePage) {
    Watched page(1000);
    // The loop stalls at the first ask, past the page's time; its answer comes a second after the
    // stall, when the deadline is overdue.
    page.before_answer = [&] {
        if (page.asks == 1)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(PageWatchdog::hungAfterMs + 2000));
    };
    ASSERT_TRUE(
        processUntil([&] { return page.answers >= 2; }, static_cast<int>(patience.count())));
    EXPECT_EQ(page.hung, 0);
}

} // namespace

} // namespace orivance
