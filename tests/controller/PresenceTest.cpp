/*
 * Drives the controller's presence logic on a simulated clock and checks which movie it loads as
 * the sensor reading changes. A test sets the fake port's reading first and then advances the
 * clock, since polls read the port while the clock runs, and compares the state and the logged
 * calls with what it expects. PresenceKiosk brings a fresh kiosk to a chosen starting state, which
 * leaves its clock at 0, 500 or 60 500 ms and its log empty. Polls come 500 ms apart, and a
 * departure seen at one of them starts a 60 s timeout on timer3.
 */
#include "tests/controller/KioskFixture.h"

#include <random>

namespace orivance {

namespace {

constexpr int16_t empty = PresenceSensor::kioskEmpty;
constexpr int16_t present = PresenceSensor::visitorPresent;

enum class State { Present, Waiting, Attract };

// Logs are compared whole, so the order of stop, load and variable is part of the check. The
// backslash is literal, as the program folder and the file name are joined with it.
const CallLog townLoad = {"player.StopPlay()", R"(player.Movie(/opt/kiosk\ORtown.swf))",
                          "player.SetVariable(musiccode=2)"};
const CallLog attractLoad = {"player.StopPlay()", R"(player.Movie(/opt/kiosk\intro.swf))",
                             "player.SetVariable(musiccode=2)"};

// The kiosk after start-up, brought into a state of the presence table.
struct PresenceKiosk : FakedKiosk {
    // Start-up with a reading of 0, which is neither value, leaves the kiosk in the present state.
    // For the other states the poll at 500 ms reads empty and starts the timeout.
    explicit PresenceKiosk(State state) {
        ports.set(0);
        form.Form_Load();
        if (state != State::Present) {
            ports.set(empty);
            clock.advance(500); // departure; the timeout runs until 60 500
        }
        if (state == State::Attract)
            clock.advance(60000);
        // Drops the calls of start-up and of the way into the state, so that the next take() holds
        // the test's own calls alone.
        take();
    }

    State state() const {
        // The flag decides first. With it clear, timer3 tells the two absent states apart: it
        // counts while waiting and has stopped once the attract movie is on.
        if (form.presenceFlag())
            return State::Present;
        return timer3.counting() ? State::Waiting : State::Attract;
    }
};

TEST(Presence, EveryRowOfTheStateTable) {
    enum class Event { Poll, Timeout };
    struct Row {
        State from;
        int16_t value;
        Event event;
        State to;
        CallLog calls;
    };
    // A Timeout row also runs through 120 polls with the same reading, from 1 000 to 60 500 ms. A
    // visitor's value therefore has no Timeout row: the first of those polls would take it.
    const std::vector<Row> rows = {
        {State::Present, empty, Event::Poll, State::Waiting, {}},
        {State::Present, present, Event::Poll, State::Present, {}},
        {State::Present, 0, Event::Poll, State::Present, {}},
        {State::Present, 191, Event::Poll, State::Present, {}},
        {State::Waiting, present, Event::Poll, State::Present, townLoad},
        {State::Waiting, empty, Event::Poll, State::Waiting, {}},
        {State::Waiting, empty, Event::Timeout, State::Attract, attractLoad},
        {State::Waiting, 0, Event::Timeout, State::Waiting, {}},
        {State::Waiting, 0x01AF, Event::Timeout, State::Waiting, {}},
        {State::Attract, present, Event::Poll, State::Present, townLoad},
        {State::Attract, empty, Event::Poll, State::Attract, {}},
        {State::Attract, 159, Event::Poll, State::Attract, {}},
    };
    for (const Row& row : rows) {
        // The state prints as its number: 0 is Present, 1 Waiting and 2 Attract.
        SCOPED_TRACE("from state " + std::to_string(int(row.from)) + " reading " +
                     std::to_string(row.value) +
                     (row.event == Event::Poll ? " at a poll" : " at the timeout"));
        PresenceKiosk kiosk(row.from);
        kiosk.ports.set(row.value);
        // The timeout falls due 60 s after the departure poll, at 60 500 ms.
        kiosk.clock.advance(row.event == Event::Poll ? 500 : 60000);
        EXPECT_EQ(kiosk.state(), row.to);
        EXPECT_EQ(kiosk.take(), row.calls);
    }
}

// A day of visitors coming and going at random, with the sensor unplugged or misread now and then,
// against the state table step by step. On the simulated clock it takes a moment.
TEST(Presence, TwentyFourHoursOfRandomVisitorsFollowTheStateTable) {
    // A fixed seed, so that a failure can be run again with the same visitors.
    std::mt19937 random(20261218);
    const auto between = [&](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(random);
    };
    PresenceKiosk kiosk(State::Present);
    State expected = State::Present;
    int64_t deadline = 0;
    int64_t changeAt = 0;
    int16_t value = present;
    long visits = 0, attracts = 0;
    // One step is one poll, 172 800 in the day. The kiosk's clock stands at 0 here, so t is also
    // its simulated time.
    for (int64_t t = 500; t <= 24LL * 3600 * 1000; t += 500) {
        if (t >= changeAt) {
            // A visitor stays from seconds to minutes; the kiosk stands alone up to twenty
            // minutes; one change in ten is a reading that is neither (unplugged, a stray bit).
            const int kind = between(0, 9);
            if (kind == 0) {
                const int16_t noise[] = {0, 255, 191, 159, 0x01AF};
                value = noise[between(0, 4)];
                changeAt = t + between(1, 120) * int64_t{500};
            } else {
                // After a noise reading the value is not present, so the next change that is not
                // noise brings a visitor.
                value = value == present ? empty : present;
                changeAt =
                    t + (value == present ? between(2, 600) : between(2, 2400)) * int64_t{500};
            }
        }
        kiosk.ports.set(value);
        kiosk.clock.advance(500);
        CallLog calls;
        // The branches follow the order of the ticks: at the deadline the poll comes before the
        // timeout, so a visitor read at that moment counts as an arrival and no attract movie
        // loads.
        if (expected == State::Present && value == empty) {
            expected = State::Waiting;
            deadline = t + 60000;
        } else if (expected != State::Present && value == present) {
            expected = State::Present;
            calls = townLoad;
            ++visits;
        } else if (expected == State::Waiting && t == deadline) {
            if (value == empty) {
                expected = State::Attract;
                calls = attractLoad;
                ++attracts;
            } else {
                deadline += 60000; // the timeout keeps counting
            }
        }
        // ASSERT stops at the first difference, as the steps after it would compare against a
        // state already out of step.
        ASSERT_EQ(kiosk.state(), expected) << "at " << t << " ms reading " << value;
        ASSERT_EQ(kiosk.take(), calls) << "at " << t << " ms reading " << value;
    }
    // Lower bounds that show the random day went through arrivals and timeouts often enough to
    // mean something.
    EXPECT_GT(visits, 100);
    EXPECT_GT(attracts, 50);
    EXPECT_TRUE(kiosk.errors.empty());
}

TEST(Presence, TimeoutArmsForAMinuteFromTheDeparture) {
    PresenceKiosk kiosk(State::Present);
    kiosk.ports.set(empty);
    kiosk.clock.advance(500);
    EXPECT_TRUE(kiosk.timer3.counting());
    EXPECT_EQ(kiosk.timer3.Interval(), 60000);
    kiosk.clock.advance(59999);
    EXPECT_EQ(kiosk.take(), CallLog{});
    kiosk.clock.advance(1);
    EXPECT_EQ(kiosk.take(), attractLoad);
}

TEST(Presence, NobodyFromTheStartShowsTheAttractMovieAfterAMinute) {
    FakedKiosk kiosk;
    kiosk.ports.set(empty);
    kiosk.form.Form_Load();
    kiosk.take();
    // The first poll, at 500 ms, sees the departure, so the timeout falls due at 60 500 ms after
    // start-up.
    kiosk.clock.advance(60499);
    EXPECT_EQ(kiosk.take(), CallLog{});
    kiosk.clock.advance(1);
    EXPECT_EQ(kiosk.take(), attractLoad);
}

TEST(Presence, StuckSensorKeepsTheTownMovieForGood) {
    FakedKiosk kiosk;
    kiosk.ports.set(0);
    kiosk.form.Form_Load();
    kiosk.take();
    kiosk.clock.advance(int64_t{10} * 60 * 1000);
    EXPECT_EQ(kiosk.take(), CallLog{});
    EXPECT_TRUE(kiosk.form.presenceFlag());
}

TEST(Presence, VisitorBackWithinTheMinuteRestartsTheTownMovie) {
    PresenceKiosk kiosk(State::Waiting);
    kiosk.clock.advance(20000);
    kiosk.ports.set(present);
    kiosk.clock.advance(500);
    EXPECT_EQ(kiosk.take(), townLoad);
    EXPECT_FALSE(kiosk.timer3.Enabled());
    // Runs from 21 000 to 141 000 ms, past 60 500 ms, where the old timeout would have fallen due.
    kiosk.clock.advance(120000);
    EXPECT_EQ(kiosk.take(), CallLog{}) << "the cancelled timeout never fires";
}

TEST(Presence, VisitorBackBetweenTwoPollsIsTakenAtTheNextPoll) {
    PresenceKiosk kiosk(State::Waiting);
    kiosk.clock.advance(59500); // up to 60 000, all empty
    // 60 500: the poll reads empty, then the timeout reads the visitor; the next poll sees them
    // too.
    kiosk.ports.values = {empty, present};
    kiosk.clock.advance(500);
    EXPECT_EQ(kiosk.take(), CallLog{}) << "the timeout tick that reads 143 does nothing";
    EXPECT_EQ(kiosk.state(), State::Waiting);
    kiosk.clock.advance(500);
    EXPECT_EQ(kiosk.take(), townLoad);
    EXPECT_EQ(kiosk.state(), State::Present);
}

TEST(Presence, OtherValueAtTheTimeoutWaitsAMinuteAtATime) {
    PresenceKiosk kiosk(State::Waiting);
    kiosk.ports.set(0);
    kiosk.clock.advance(60000); // 60 500: neither value
    kiosk.ports.set(empty);
    // The polls in this minute read empty again, but the kiosk is already waiting, so they do not
    // start the timeout anew.
    kiosk.clock.advance(59999);
    EXPECT_EQ(kiosk.take(), CallLog{});
    kiosk.clock.advance(1); // 120 500
    EXPECT_EQ(kiosk.take(), attractLoad);
}

TEST(Presence, EachMovieLoadSendsTheCurrentMusicCode) {
    PresenceKiosk kiosk(State::Waiting);
    kiosk.command("musiccode", "4");
    kiosk.ports.set(present);
    kiosk.clock.advance(500);
    // Looks at the last call alone, since the log also covers the time of the command.
    EXPECT_EQ(kiosk.take().back(), "player.SetVariable(musiccode=4)");
}

TEST(Presence, MissingSensorFailsEachPollOnlyAndTheKioskGoesOn) {
    FakedKiosk kiosk;
    kiosk.ports.failing = {"Inport"};
    kiosk.form.Form_Load();
    kiosk.take();
    kiosk.clock.advance(2000);
    // Four polls in 2 000 ms, one error for each. A failed read leaves the presence flag as it
    // was.
    EXPECT_EQ(kiosk.errors.size(), 4u);
    EXPECT_TRUE(kiosk.form.presenceFlag());
    kiosk.command("exitcode");
    kiosk.clock.advance(500);
    EXPECT_EQ(kiosk.count("window.Unload()"), 1);
}

TEST(Presence, EachReadingIsAFreshInputFromPort8048) {
    FakedKiosk kiosk;
    kiosk.ports.values = {empty, present};
    kiosk.form.Form_Load();
    kiosk.take();
    kiosk.clock.advance(1000);
    // 32840 is 0x8048. The count has to come before take(), which leaves the sensor reads out and
    // clears the log.
    EXPECT_EQ(kiosk.count("ports.Inport(32840)"), 2);
    EXPECT_EQ(kiosk.take(), townLoad) << "departure at the first poll, arrival at the second";
}

} // namespace

} // namespace orivance
