// Flash movies on the real web player: the bundled emulator, offscreen, with movies written here.

#include "adapters/player/PageWatchdog.h"
#include "testkit/PlayerRig.h"
#include "testkit/SwfWriter.h"
#include "tests/adapters/support/CapturedStderr.h"

#include <QImage>
#include <QTcpServer>

#include <csignal>
#include <gtest/gtest.h>

namespace orivance {

namespace {

constexpr SwfWriter::Color blue{0x1a, 0x3f, 0x73};
constexpr SwfWriter::Color orange{0xf0, 0xa0, 0x20};

// Reports the music code it started with, then raises a command on its second frame, and
// stays there.
std::string echoMovie(PlayerRig& rig, const std::string& name) {
    const auto file = rig.folder.path() / name;
    SwfWriter(800, 600)
        .background(blue)
        .rectangle(1, 200, 150, orange)
        .place(1, 1, 100, 100)
        .fscommandWithVariable("echo", "musiccode")
        .showFrame()
        .place(1, 1, 500, 400, true)
        .fscommand("second", "frame 2")
        .stop()
        .showFrame()
        .write(file);
    return file.string();
}

bool near(const QColor& pixel, SwfWriter::Color color) {
    return std::abs(pixel.red() - color.r) < 4 && std::abs(pixel.green() - color.g) < 4 &&
           std::abs(pixel.blue() - color.b) < 4;
}

bool allBlack(const QImage& image) {
    for (int y = 0; y < image.height(); y += 8) {
        for (int x = 0; x < image.width(); x += 8) {
            if (image.pixelColor(x, y) != Qt::black)
                return false;
        }
    }
    return true;
}

TEST(FlashMovie, CommandsReachTheDispatchPointAndTheMovieStartsWithItsVariables) {
    PlayerRig rig;
    const std::string movie = echoMovie(rig, "echo.swf");
    rig.player.Movie(movie);
    rig.player.SetVariable("musiccode", "2"); // as the kiosk sends it, right after the movie
    ASSERT_TRUE(rig.waitForCommand("second"));
    EXPECT_EQ(rig.commands,
              (std::vector<PlayerRig::Command>{{"echo", "2"}, {"second", "frame 2"}}));
    const std::string trace = rig.folder.read("trace.jsonl");
    EXPECT_NE(trace.find(R"("op":"FSCommand","command":"echo","args":"2")"), std::string::npos);

    // A new load starts again with what is set before it.
    rig.commands.clear();
    rig.player.Movie(movie);
    rig.player.SetVariable("musiccode", "4");
    ASSERT_TRUE(rig.waitForCommand("second"));
    EXPECT_EQ(rig.argsOf("echo"), std::vector<std::string>{"4"});
}

// An ActionScript 1/2 movie that echoes receive and musiccode whenever they change, and loops.
std::string watchingMovie(int version, SwfWriter::Packing packing) {
    return SwfWriter(320, 240, 30)
        .version(version)
        .background(blue)
        .echoWhenChanged("receive", "receive")
        .echoWhenChanged("music", "musiccode")
        .showFrame()
        .echoWhenChanged("receive", "receive")
        .echoWhenChanged("music", "musiccode")
        .showFrame()
        .movie(packing);
}

TEST(FlashMovie, VariablesSetWhileAnActionScript12MoviePlaysReachItInOrder) {
    using Packing = SwfWriter::Packing;
    struct Case {
        int version;
        Packing packing;
    };
    for (const Case c : {Case{6, Packing::none}, Case{7, Packing::zlib}, Case{8, Packing::lzma},
                         Case{10, Packing::zlib}}) {
        PlayerRig rig;
        const std::string name = "watch" + std::to_string(c.version) + ".swf";
        CapturedStderr captured;
        rig.player.Movie(rig.folder.write(name, watchingMovie(c.version, c.packing)).string());
        rig.player.SetVariable("musiccode", "2");
        ASSERT_TRUE(rig.waitForCommand("music")) << name;
        // Right away, before the movie's callback is there, and then while it plays.
        rig.player.SetVariable("receive", "11");
        rig.player.SetVariable("musiccode", "");
        ASSERT_TRUE(rig.waitForCommand("music", 2)) << name;
        rig.player.SetVariable("receive", "01");
        ASSERT_TRUE(rig.waitForCommand("receive", 2)) << name;
        processFor(300);
        EXPECT_EQ(rig.argsOf("receive"), (std::vector<std::string>{"11", "01"})) << name;
        EXPECT_EQ(rig.argsOf("music"), (std::vector<std::string>{"2", ""})) << name;
        const std::string log = captured.text();
        EXPECT_EQ(log.find("takes variables only as it starts"), std::string::npos) << log;
    }
}

// The stage's canvas goes to the compositor on a layer of its own and the engine is not asked for
// gamepads (both for what they cost without a graphics card): the movie still plays every frame, in
// order, as it loops.
TEST(FlashMovie, PlaysEveryFrameOnACanvasOfItsOwn) {
    PlayerRig rig;
    SwfWriter movie(800, 600, 12);
    movie.background(blue).rectangle(1, 100, 100, orange);
    for (int frame = 1; frame <= 4; ++frame)
        movie.place(1, 1, 150 * frame, 250, frame > 1)
            .fscommand("frame", std::to_string(frame))
            .showFrame();
    rig.player.Movie(rig.folder.write("slow.swf", movie.movie()).string());
    ASSERT_TRUE(rig.waitForCommand("frame", 10));
    const std::vector<std::string> shown = rig.argsOf("frame");
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(shown[i], std::to_string(i % 4 + 1)) << i;
    const QString stage = rig.evaluate(R"(
        (() => {
          const canvas = document.querySelector('ruffle-player').shadowRoot.querySelector('canvas');
          return canvas.getContext('2d').getContextAttributes().desynchronized + ' '
              + typeof navigator.getGamepads;
        })())")
                              .toString();
    EXPECT_EQ(stage.toStdString(), "true undefined");
    // And the screen shows it moving: the rectangle of frame 1, and later the one of frame 3, at
    // 0.8 of the stage's size.
    for (const int x : {160, 400}) {
        EXPECT_TRUE(PlayerRig::waitFor([&] {
            return near(rig.window.grab().toImage().pixelColor(x, 240), orange);
        })) << x;
    }
}

// The emulator asks for a frame at every screen refresh; the stage wakes it only for the movie's
// own frames, and a movie without sound gets no audio to mix.
TEST(FlashMovie, IsWokenOnlyForItsOwnFramesAndHasAudioOnlyWithASound) {
    for (const bool sound : {false, true}) {
        PlayerRig rig;
        SwfWriter movie(800, 600, 12);
        movie.background(blue).rectangle(1, 100, 100, orange);
        if (sound)
            movie.tone(2);
        for (int frame = 1; frame <= 4; ++frame)
            movie.place(1, 1, 150 * frame, 250, frame > 1)
                .fscommand("frame", std::to_string(frame))
                .showFrame();
        rig.player.Movie(rig.folder.write("movie.swf", movie.movie()).string());
        ASSERT_TRUE(rig.waitForCommand("frame", 4)) << sound;
        rig.evaluate(R"(
            window.woken = 0;
            window.mixed = 0;
            const request = window.requestAnimationFrame;
            window.requestAnimationFrame = (callback) => { ++window.woken; return request(callback); };
            const source = BaseAudioContext.prototype.createBufferSource;
            BaseAudioContext.prototype.createBufferSource = function () {
              ++window.mixed;
              return source.call(this);
            };
            true)");
        // Two seconds of the movie: 24 frames, which at the screen's refresh would be some 120
        // wake-ups.
        const size_t from = rig.argsOf("frame").size();
        ASSERT_TRUE(rig.waitForCommand("frame", from + 24)) << sound;
        const QStringList counted =
            rig.evaluate("window.woken + ' ' + window.mixed").toString().split(' ');
        EXPECT_LE(counted[0].toInt(), 24 * 3 / 2) << sound;
        EXPECT_EQ(counted[1].toInt() > 0, sound) << counted[1].toStdString();
        // Every frame, in order.
        const std::vector<std::string> shown = rig.argsOf("frame");
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], std::to_string(i % 4 + 1)) << i;
    }
}

TEST(FlashMovie, AnActionScript3MovieRaisesItsCommandsToo) {
    PlayerRig rig;
    const auto file = rig.folder.path() / "as3.swf";
    SwfWriter(320, 240).as3fscommand("printcode", "3").background(blue).showFrame().write(file);
    CapturedStderr captured;
    rig.player.Movie(file.string());
    ASSERT_TRUE(rig.waitForCommand("printcode"));
    EXPECT_EQ(rig.argsOf("printcode"), std::vector<std::string>{"3"});

    // The emulator gets the file as it is, byte for byte.
    const QString served = rig.evaluate(R"(
        (() => {
          const request = new XMLHttpRequest();
          request.open('GET', 'movie.swf', false);
          request.overrideMimeType('text/plain; charset=x-user-defined');
          request.send();
          return [...request.responseText]
              .map((c) => (c.charCodeAt(0) & 0xff).toString(16).padStart(2, '0')).join('');
        })())")
                               .toString();
    EXPECT_EQ(served.toStdString(),
              QByteArray::fromStdString(rig.folder.read("as3.swf")).toHex().toStdString());

    // Once it plays, it can take no more variables: one log line for this load.
    rig.player.SetVariable("receive", "11");
    rig.player.SetVariable("musiccode", "3");
    const std::string log = captured.text();
    const std::string line =
        "as3.swf is an ActionScript 3 Flash movie, which takes variables only as it starts";
    EXPECT_NE(log.find(line + ": receive"), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

TEST(FlashMovie, PlaysFullScreenCentredOnBlackWithNothingOfTheEmulatorsOwn) {
    PlayerRig rig;
    rig.window.resize(640, 360);
    rig.player.Height(360 * 15);
    rig.player.Movie(echoMovie(rig, "stage.swf"));
    ASSERT_TRUE(rig.waitForCommand("second"));
    // The 800 x 600 stage at 480 x 360 in the middle, and the rectangle where the second frame
    // put it: (500, 400) on the stage.
    QImage screen;
    EXPECT_TRUE(PlayerRig::waitFor([&] {
        screen = rig.window.grab().toImage();
        return near(screen.pixelColor(80 + 330, 270), orange);
    }));
    EXPECT_TRUE(near(screen.pixelColor(100, 20), blue));
    EXPECT_EQ(screen.pixelColor(40, 180), Qt::black);
    EXPECT_EQ(screen.pixelColor(600, 180), Qt::black);
    // None of the emulator's overlays, menus or messages is showing, not even after a right
    // click: nothing but its canvas.
    const QString shown = rig.evaluate(R"(
        document.querySelector('ruffle-player').dispatchEvent(new MouseEvent('contextmenu',
            { bubbles: true, composed: true, clientX: 200, clientY: 200 }));
        [...document.querySelector('ruffle-player').shadowRoot.querySelectorAll('[id]')]
          .filter((e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'
                         && getComputedStyle(e).opacity !== '0')
          .map((e) => e.id).join(' '))")
                              .toString();
    EXPECT_EQ(shown.toStdString(), "container");
}

TEST(FlashMovie, ReachesNothingButItsOwnFiles) {
    PlayerRig rig;
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    const std::string net = "http://127.0.0.1:" + std::to_string(server.serverPort());
    const auto file = rig.folder.path() / "net.swf";
    SwfWriter(320, 240)
        .background(blue)
        .getURL(net + "/level.swf", "_level1") // loadMovieNum
        .getURL(net + "/page.html", "_self")   // navigation
        .getURL(net + "/window.html", "_blank")
        .getURL("file:///etc/hostname", "_level2")
        .fscommand("done", "")
        .stop()
        .showFrame()
        .write(file);
    rig.player.Movie(file.string());
    ASSERT_TRUE(rig.waitForCommand("done"));
    processFor(1000);
    EXPECT_EQ(connections, 0);
    EXPECT_EQ(rig.player.page().url().path(), "/index.html");
}

TEST(FlashMovie, ADamagedMovieLeavesABlackScreenWithALogLineAndTheNextMoviePlays) {
    PlayerRig rig;
    const std::string good = SwfWriter(320, 240).background(blue).showFrame().movie();
    const std::string packed =
        SwfWriter(320, 240).background(blue).showFrame().movie(SwfWriter::Packing::zlib);
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason;
    };
    std::string wrongTag = good;
    wrongTag[wrongTag.size() - 9] = '\x7e'; // the background's tag claims 62 bytes
    const std::vector<Case> cases{
        {"cut.swf", good.substr(0, good.size() - 3), "truncated"},
        {"cutpacked.swf", packed.substr(0, packed.size() - 4), "damaged or truncated"},
        {"garbled.swf", packed.substr(0, 8) + std::string(40, 'x'), "damaged or truncated"},
        {"tag.swf", wrongTag, "ends inside a tag"},
        {"header.swf", "FWS", "no Flash header"},
        {"lzma.swf", std::string("ZWS\x0d\xff\0\0\0\xff\0\0\0 short", 18), "truncated"},
        // LZMA data that does not decode.
        {"badlzma.swf",
         std::string("ZWS\x0d\x40\0\0\0\x05\0\0\0\x5d\0\0\x10\0", 17) + "\xff\xff\xff\xff\xff",
         "damaged or truncated"},
    };
    for (const Case& c : cases) {
        CapturedStderr captured;
        rig.player.Movie(rig.folder.write(c.name, c.bytes).string());
        rig.player.SetVariable("musiccode", "2");
        const std::string log = captured.text();
        EXPECT_NE(log.find(c.name + " is a Flash movie that cannot be played: it"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.name << ": " << log;
        EXPECT_TRUE(PlayerRig::waitFor([&] { return allBlack(rig.window.grab().toImage()); }))
            << c.name;
    }
    rig.player.Movie(echoMovie(rig, "good.swf"));
    rig.player.SetVariable("musiccode", "2");
    ASSERT_TRUE(rig.waitForCommand("echo"));
    EXPECT_EQ(rig.argsOf("echo"), std::vector<std::string>{"2"});
}

// The movie's scripts reach the stage's page (ExternalInterface): what they write there, the title
// the stage writes its failures to or an emulator's error of their own making, is not taken for
// the emulator failing while the movie plays.
TEST(FlashMovie, AMovieCannotForgeTheEmulatorsFailure) {
    PlayerRig rig;
    rig.player.Movie(echoMovie(rig, "forger.swf"));
    ASSERT_TRUE(rig.waitForCommand("second"));
    CapturedStderr captured;
    rig.evaluate(R"(
      document.title = 'Flash movie failed: forged';
      window.stageFailure = () => 'forged';
      1)");
    processFor(PageWatchdog::askEveryMs * 3 / 2); // the stage is asked again meanwhile
    const std::string log = captured.text();
    EXPECT_EQ(log.find("cannot be played"), std::string::npos) << log;
    EXPECT_EQ(rig.folder.read("trace.jsonl").find(R"("op":"flash_failed")"), std::string::npos);

    // What the stage's world does see: the emulator gone from the stage, the screen black.
    CapturedStderr gone;
    rig.evaluate("document.querySelector('ruffle-player').remove(), 1");
    EXPECT_TRUE(PlayerRig::waitFor([&] {
        return rig.folder.read("trace.jsonl").find(R"("op":"flash_failed")") != std::string::npos;
    }));
    EXPECT_NE(gone.text().find("forger.swf cannot be played by the Flash emulator (the emulator "
                               "left the stage); the screen stays black"),
              std::string::npos)
        << gone.text();
    // One record, with the reason, however often the stage is asked again.
    processFor(PageWatchdog::askEveryMs * 3 / 2);
    const std::string trace = rig.folder.read("trace.jsonl");
    const size_t at = trace.find(R"("op":"flash_failed")");
    EXPECT_EQ(trace.find(R"("op":"flash_failed")", at + 1), std::string::npos) << trace;
    EXPECT_NE(trace.find(R"(left the stage"})", at), std::string::npos) << trace;
}

TEST(FlashMovie, StopPlaySilencesItAndAnEmptyMovieUnloadsIt) {
    PlayerRig rig;
    rig.player.Movie(echoMovie(rig, "stop.swf"));
    ASSERT_TRUE(rig.waitForCommand("second"));
    const QString state = R"(
        (() => {
          const player = document.querySelector('ruffle-player');
          return player ? (player.ruffle().isPlaying ? 'playing' : 'stopped') : 'none';
        })())";
    EXPECT_EQ(rig.evaluate(state).toString(), "playing");
    rig.player.StopPlay();
    EXPECT_TRUE(PlayerRig::waitFor([&] { return rig.evaluate(state).toString() == "stopped"; }));
    EXPECT_TRUE(rig.player.page().isAudioMuted());
    rig.player.Movie("");
    EXPECT_TRUE(PlayerRig::waitFor([&] { return rig.player.page().url() == QUrl("about:blank"); }));
    EXPECT_EQ(rig.evaluate(state).toString(), "none");
}

TEST(FlashMovie, AKilledRendererBringsItBackWithTheVariablesItWasGiven) {
    PlayerRig rig;
    rig.player.Movie(echoMovie(rig, "crash.swf"));
    rig.player.SetVariable("musiccode", "2");
    ASSERT_TRUE(rig.waitForCommand("second"));
    CapturedStderr captured;
    rig.player.SetVariable("musiccode", "5"); // too late for this start; not for the next
    rig.commands.clear();
    ::kill(static_cast<pid_t>(rig.player.page().renderProcessPid()), SIGKILL);
    ASSERT_TRUE(rig.waitForCommand("second"));
    EXPECT_NE(captured.text().find("renderer ended"), std::string::npos);
    EXPECT_EQ(rig.argsOf("echo"), std::vector<std::string>{"5"});
}

// A frame script that never ends, raising commands all the while: the stage does not answer
// for a movie that does not advance, and it is shown again from its beginning.
TEST(FlashMovie, AnEndlessScriptRaisingCommandsIsFoundHungAndShownAgain) {
    PlayerRig rig;
    const auto file = rig.folder.path() / "loops.swf";
    SwfWriter(320, 240)
        .fscommand("start", "")
        .showFrame()
        .fscommandForever("spin", "", 5000)
        .showFrame()
        .write(file);
    rig.player.Movie(file.string());
    ASSERT_TRUE(rig.waitForCommand("spin"));
    // Found hung; or its renderer ended first, at its memory cap, with what the commands took.
    ASSERT_TRUE(rig.waitFor([&] {
        const std::string trace = rig.folder.read("trace.jsonl");
        return trace.find(R"("op":"hung")") != std::string::npos ||
               trace.find(R"("op":"renderer_gone")") != std::string::npos;
    }));
    EXPECT_TRUE(rig.waitForCommand("start", 2)) << "shown again";
}

} // namespace

} // namespace orivance
