#include "testkit/PlayerRig.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace orivance {

namespace {

// The shipped movies, as the build packed them into the program folder.
const std::string townMovie = std::string(KIOSK_PROGRAM_FOLDER) + "/ORtown.swf";
const std::string attractMovie = std::string(KIOSK_PROGRAM_FOLDER) + "/intro.swf";

// The town's own files, with a probe that counts the audio nodes the page makes and listens to
// what reaches the speakers.
std::map<std::string, std::string> probedTown() {
    std::map<std::string, std::string> files;
    const std::filesystem::path folder = std::string(KIOSK_SOURCE_FOLDER) + "/presentations/town";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename()] = {std::istreambuf_iterator<char>(in), {}};
    }
    std::string& index = files.at("index.html");
    index.insert(index.find("<script"), R"(<script>
      window.probe = { oscillators: 0, gains: 0, peak: 0 };
      for (const [make, count] of [['createOscillator', 'oscillators'], ['createGain', 'gains']]) {
        const native = BaseAudioContext.prototype[make];
        BaseAudioContext.prototype[make] = function (...options) {
          ++probe[count];
          return native.apply(this, options);
        };
      }
      const connect = AudioNode.prototype.connect;
      AudioNode.prototype.connect = function (target, ...rest) {
        if (target instanceof AudioDestinationNode) {
          const ear = target.context.createAnalyser();
          connect.call(this, ear);
          const heard = new Float32Array(ear.fftSize);
          setInterval(() => {
            ear.getFloatTimeDomainData(heard);
            for (const v of heard) probe.peak = Math.max(probe.peak, Math.abs(v));
          }, 20);
        }
        return connect.call(this, target, ...rest);
      };
    </script>)");
    return files;
}

// A node or two for every note piled up in the renderer for as long as the town played.
TEST(TownMovie, TheMusicSoundsFromAFewVoicesThatEveryNoteReuses) {
    PlayerRig rig;
    rig.player.Movie(rig.movie("probed-town.swf", probedTown()));
    rig.player.SetVariable("musiccode", "3");
    ASSERT_TRUE(rig.waitForCommand("returnmusic"));
    ASSERT_TRUE(rig.waitFor([&] { return rig.evaluate("probe.peak").toDouble() > 0.01; }))
        << "the music sounds";
    // Festive queues a loop of 64 notes at once.
    EXPECT_EQ(rig.evaluate("probe.oscillators").toInt(), 4);
    EXPECT_EQ(rig.evaluate("probe.gains").toInt(), 5) << "four voices and the tune's bus";
}

TEST(TownMovie, AsksForTheMusicOncePlayingAndEachPlacePrintsItsReceipt) {
    PlayerRig rig;
    rig.player.Movie(townMovie);
    rig.player.SetVariable("musiccode", "2");
    ASSERT_TRUE(rig.waitForCommand("returnmusic"));
    EXPECT_EQ(rig.evaluate("document.querySelector('#music .on').dataset.music").toString(), "2");

    const std::vector<std::string> places{"Cinema", "Gift shop", "Coupon shop", "Kitchen",
                                          "Travel agency"};
    for (const std::string& place : places) {
        rig.evaluate(QString("[...document.querySelectorAll('.place')].find((p) => "
                             "p.dataset.title === '%1').click()")
                         .arg(QString::fromStdString(place)));
    }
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
        EXPECT_TRUE(PlayerRig::waitFor([&] {
            return rig.evaluate("document.getElementById('notice').className") == c.kind + " shown";
        })) << c.code;
    }
}

// The staff leave by holding the corner and giving their code, which the kiosk checks; without
// a staff code the corner does nothing, and a wrong code ends nothing.
TEST(TownMovie, AHeldCornerAndTheStaffCodeEndTheKiosk) {
    const QString hold =
        "document.getElementById('corner').dispatchEvent(new PointerEvent('pointerdown'))";
    const QString keypadShown = "document.getElementById('staff').classList.contains('shown')";
    // Taps on the keypad's keys, then OK.
    const auto type = [](const std::string& code) {
        return QString::fromStdString(
            "{ const keys = [...document.querySelectorAll('#staff button')];"
            "for (const key of '" +
            code +
            "') keys.find((k) => k.textContent === key).click();"
            "keys.find((k) => k.dataset.key === 'enter').click(); }");
    };
    {
        PlayerRig rig;
        rig.player.Movie(townMovie);
        ASSERT_TRUE(rig.waitForCommand("returnmusic"));
        EXPECT_EQ(rig.evaluate("String(kiosk.staffExit)").toString(), "false");
        rig.evaluate(hold);
        processFor(4000); // longer than the press the town waits for
        EXPECT_EQ(rig.evaluate(keypadShown).toString(), "false");
        EXPECT_TRUE(rig.argsOf("exitcode").empty());
    }
    PlayerRig rig;
    rig.player.staffCode("2468");
    rig.player.Movie(townMovie);
    ASSERT_TRUE(rig.waitForCommand("returnmusic"));
    EXPECT_EQ(rig.evaluate("String(kiosk.staffExit)").toString(), "true");
    rig.evaluate(hold);
    ASSERT_TRUE(PlayerRig::waitFor([&] { return rig.evaluate(keypadShown).toString() == "true"; }));
    rig.evaluate(type("1357"));
    processFor(500);
    EXPECT_TRUE(rig.argsOf("exitcode").empty());
    rig.evaluate(hold);
    ASSERT_TRUE(PlayerRig::waitFor([&] { return rig.evaluate(keypadShown).toString() == "true"; }));
    rig.evaluate(type("2468"));
    ASSERT_TRUE(rig.waitForCommand("exitcode"));
}

// What the scenery looks like now: every inline style the beat sets, one string.
const QString scenery = "[...document.querySelectorAll('[style]')].map((e) => "
                        "e.getAttribute('style')).join('|')";

// The scenery moves by itself, beat after beat, and a StopPlay stops it.
TEST(AttractMovie, LoopsWithoutAnybodyThereUntilStopped) {
    for (const std::string& movie : {attractMovie, townMovie}) {
        SCOPED_TRACE(movie);
        bool loaded = false;
        PlayerRig rig;
        QObject::connect(&rig.player.page(), &QWebEnginePage::loadFinished,
                         [&](bool ok) { loaded = ok; });
        rig.player.Movie(movie);
        ASSERT_TRUE(PlayerRig::waitFor([&] { return loaded; }));
        QString last = rig.evaluate(scenery).toString();
        for (int beat = 0; beat < 3; ++beat) {
            ASSERT_TRUE(PlayerRig::waitFor([&] { return rig.evaluate(scenery) != last; }))
                << "still after beat " << beat;
            last = rig.evaluate(scenery).toString();
        }
        rig.player.StopPlay();
        processFor(300);
        last = rig.evaluate(scenery).toString();
        processFor(1200);
        EXPECT_EQ(rig.evaluate(scenery).toString(), last) << "moving after StopPlay";
    }
}

} // namespace

} // namespace orivance
