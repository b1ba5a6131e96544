#include "adapters/player/CommandBudget.h"
#include "adapters/player/ReloadBackoff.h"

#include <gtest/gtest.h>

namespace orivance {

namespace {

using namespace std::chrono_literals;

TEST(ReloadBackoff, APageThatKeepsFailingWaitsLongerEachTimeUpToFiveMinutes) {
    ReloadBackoff backoff;
    auto now = ReloadBackoff::Clock::now();
    std::vector<long> pauses;
    for (int i = 0; i < 9; ++i) {
        const auto pause = backoff.failed(now, now + 10s); // it failed ten seconds after its load
        pauses.push_back(static_cast<long>(pause.count() / 1000));
        now += 10s + pause;
    }
    EXPECT_EQ(pauses, (std::vector<long>{0, 10, 20, 40, 80, 160, 300, 300, 300}));

    // A page that ran for five minutes before it failed starts afresh, and so does a new movie.
    EXPECT_EQ(backoff.failed(now, now + 5min), 0ms);
    EXPECT_EQ(backoff.failed(now, now + 1s), 10s);
    backoff.reset();
    EXPECT_EQ(backoff.failed(now, now + 1s), 0ms);
}

TEST(CommandBudget, BurstsOfTwentyThenTenASecond) {
    CommandBudget budget;
    const auto start = CommandBudget::Clock::now();
    int taken = 0;
    for (int i = 0; i < 1000; ++i)
        taken += budget.take(start);
    EXPECT_EQ(taken, 20);
    taken = 0;
    for (int ms = 1; ms <= 3000; ++ms) // a command every millisecond for three seconds
        taken += budget.take(start + std::chrono::milliseconds(ms));
    EXPECT_EQ(taken, 30);
    EXPECT_TRUE(budget.take(start + 1h)) << "a quiet page has its burst again";
    budget.refill();
    taken = 0;
    for (int i = 0; i < 100; ++i)
        taken += budget.take(start + 1h);
    EXPECT_EQ(taken, 20);
}

} // namespace

} // namespace orivance
