/*
 * Plays the two real movies in a player and acts as both the visitor and the kiosk. Scripts run in
 * the page click on things or read the document, SetVariable sends codes in, and the commands the
 * page sends back are collected by the rig. Since the page answers through the event loop, the
 * tests wait for a command or a state before they check it.
 */
#include "tests/linux/support/PlayerRig.h"

#include <gtest/gtest.h>

namespace orivance {

namespace {

// The shipped movies, as the build packed them into the program folder.
const std::string townMovie = std::string(KIOSK_PROGRAM_FOLDER) + "/ORtown.swf";
const std::string attractMovie = std::string(KIOSK_PROGRAM_FOLDER) + "/intro.swf";

TEST(TownMovie, AsksForTheMusicOncePlayingAndEachPlacePrintsItsReceipt) {
    PlayerRig rig;
    rig.player.Movie(townMovie);
    rig.player.SetVariable("musiccode", "2");
    // The page asks for music once it is running, so this wait also tells that its script is ready
    // for the clicks below.
    ASSERT_TRUE(rig.waitForCommand("returnmusic"));
    EXPECT_EQ(rig.evaluate("document.querySelector('#music .on').dataset.music").toString(), "2");

    // The order matters: the receipts are numbered 1 to 5, so Cinema must print 1 and Travel
    // agency 5.
    const std::vector<std::string> places{"Cinema", "Gift shop", "Coupon shop", "Kitchen",
                                          "Travel agency"};
    for (const std::string& place : places) {
        rig.evaluate(QString("[...document.querySelectorAll('.place')].find((p) => "
                             "p.dataset.title === '%1').click()")
                         .arg(QString::fromStdString(place)));
    }
    // All five clicks are sent before any waiting, so the commands must arrive complete and in
    // click order.
    ASSERT_TRUE(rig.waitForCommand("printcode", 5));
    EXPECT_EQ(rig.argsOf("printcode"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

    rig.evaluate("document.querySelector('[data-music=\"3\"]').click()");
    ASSERT_TRUE(rig.waitForCommand("musiccode"));
    EXPECT_EQ(rig.argsOf("musiccode"), std::vector<std::string>{"3"});
}

TEST(TownMovie, ShowsWhatEachReceivedCodeMeans) {
    PlayerRig rig;
    rig.player.Movie(townMovie);
    ASSERT_TRUE(rig.waitForCommand("returnmusic"));
    struct Case {
        std::string code;
        QString kind;
    };
    for (const Case& c :
         std::vector<Case>{{"01", "good"}, {"02", "bad"}, {"11", "device"}, {"12", "device"}}) {
        rig.player.SetVariable("receive", c.code);
        // The variable reaches the page asynchronously, so the class is polled. It must be the
        // kind followed by shown, for example good shown for code 01.
        EXPECT_TRUE(PlayerRig::waitFor([&] {
            return rig.evaluate("document.getElementById('notice').className") == c.kind + " shown";
        })) << c.code;
    }
}

TEST(TownMovie, AHeldCornerEndsTheKiosk) {
    PlayerRig rig;
    rig.player.Movie(townMovie);
    ASSERT_TRUE(rig.waitForCommand("returnmusic"));
    // Only a pointerdown is sent and no pointerup, so to the page the corner stays held until
    // exitcode comes.
    rig.evaluate(
        "document.getElementById('corner').dispatchEvent(new PointerEvent('pointerdown'))");
    ASSERT_TRUE(rig.waitForCommand("exitcode"));
}

// What the scenery looks like now: every inline style the beat sets, one string.
const QString scenery = "[...document.querySelectorAll('[style]')].map((e) => "
                        "e.getAttribute('style')).join('|')";

// The scenery moves by itself, beat after beat, and a StopPlay stops it.
TEST(AttractMovie, LoopsWithoutAnybodyThereUntilStopped) {
    for (const std::string& movie : {attractMovie, townMovie}) {
        SCOPED_TRACE(movie);
        // Declared before the rig so that it outlives it: the slot below writes to it by reference
        // and could still run while the rig is torn down.
        bool loaded = false;
        PlayerRig rig;
        // Connected before Movie, or a quick load could finish unnoticed.
        QObject::connect(&rig.player.page(), &QWebEnginePage::loadFinished,
                         [&](bool ok) { loaded = ok; });
        rig.player.Movie(movie);
        ASSERT_TRUE(PlayerRig::waitFor([&] { return loaded; }));
        QString last = rig.evaluate(scenery).toString();
        for (int beat = 0; beat < 3; ++beat) {
            // Each beat must change the inline styles from the last snapshot. The comparison is
            // with the previous state only, so a loop that returns to an earlier look still
            // passes.
            ASSERT_TRUE(PlayerRig::waitFor([&] { return rig.evaluate(scenery) != last; }))
                << "still after beat " << beat;
            last = rig.evaluate(scenery).toString();
        }
        rig.player.StopPlay();
        // Lets a change already under way settle before the snapshot; the 1200 ms after it must
        // then leave the scenery as it is.
        processFor(300);
        last = rig.evaluate(scenery).toString();
        processFor(1200);
        EXPECT_EQ(rig.evaluate(scenery).toString(), last) << "moving after StopPlay";
    }
}

} // namespace

} // namespace orivance
