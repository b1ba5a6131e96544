/*
 * Drives the web player with small movies written for each test, whose scripts report what they
 * see through kiosk.fscommand. The rig records these commands in order, and the tests compare them
 * with what was set or sent from the C++ side. Loading, variables and commands all pass through
 * Qt's event loop, so a test assigns a movie, waits for a command, and only then checks. Some
 * tests also read the trace file or the captured standard error, where the player reports
 * failures.
 */
#include "tests/linux/support/PlayerRig.h"

#include <QKeyEvent>
#include <QTcpServer>
#include <QWebEngineView>
#include <QWheelEvent>

#include <csignal>
#include <gtest/gtest.h>

namespace orivance {

namespace {

// Reports each variable it receives, and what it found in kiosk.variables when it started.
const std::string echoPage = R"(<!doctype html><script>
  kiosk.fscommand('start', JSON.stringify(kiosk.variables));
  window.addEventListener('kiosk-variable', (e) => {
    kiosk.fscommand('got', e.detail.name + '=' + e.detail.value);
    if (e.detail.name === 'report') kiosk.fscommand('variables', JSON.stringify(kiosk.variables));
  });
</script>)";

TEST(WebPlayer, VariablesSetBeforeThePageIsReadyArriveInOrderAndANewLoadStartsWithNone) {
    PlayerRig rig;
    const std::string movie = rig.movie("echo.swf", {{"index.html", echoPage}});
    // Movie returns before the page has run, so the three variables below are set while nothing
    // can receive them yet. They have to be kept until the page is ready.
    rig.player.Movie(movie);
    rig.player.SetVariable("musiccode", "2");
    rig.player.SetVariable("receive", "11");
    rig.player.SetVariable("musiccode", "3");
    ASSERT_TRUE(rig.waitForCommand("got", 3));
    // The same name set twice gives two events, so the early musiccode=2 is not dropped in favour
    // of 3.
    EXPECT_EQ(rig.argsOf("got"),
              (std::vector<std::string>{"musiccode=2", "receive=11", "musiccode=3"}));
    // The page's script starts with no variables; those set early come afterwards as events.
    EXPECT_EQ(rig.argsOf("start"), std::vector<std::string>{"{}"});

    // On this name the page sends back its whole kiosk.variables object.
    rig.player.SetVariable("report", "now");
    ASSERT_TRUE(rig.waitForCommand("variables"));
    // The object holds one value per name, the latest. musiccode keeps its first place though it
    // was overwritten, and report is already in it when its own event fires.
    EXPECT_EQ(rig.argsOf("variables").front(),
              R"({"musiccode":"3","receive":"11","report":"now"})");

    // Assigning the same path again is a new load, and nothing from the first one may show up in
    // its variables.
    rig.player.Movie(movie);
    ASSERT_TRUE(rig.waitForCommand("start", 2));
    EXPECT_EQ(rig.argsOf("start").back(), "{}");
}

TEST(WebPlayer, CommandsReachTheDispatchPointInOrderAndAreTraced) {
    PlayerRig rig;
    std::vector<std::string> errors;
    // Replaces the dispatch point's error handler, so the exception thrown below ends up in this
    // list.
    rig.dispatch.on_error = [&](const std::string& handler, const std::string& message) {
        errors.push_back(handler + ": " + message);
    };
    rig.player.Movie(rig.movie("commands.swf", {{"index.html", R"(<!doctype html><script>
      kiosk.fscommand('printcode', '1');  // before the channel is up
      kiosk.fscommand('musiccode', 4);
      kiosk.fscommand('returnmusic');
      setTimeout(() => { kiosk.fscommand('fail', 'x'); kiosk.fscommand('exitcode', 'é "1"'); }, 50);
    </script>)"}}));
    // Takes the place of the rig's own handler, so it has to fill rig.commands itself for the
    // comparison below. It is set after Movie and must still see the first printcode, which the
    // page sends before its channel is up.
    rig.player.on_fs_command = [&](const std::string& command, const std::string& args) {
        rig.commands.emplace_back(command, args);
        // The exception must stop at the dispatch point. The exitcode that follows in the same
        // script turn shows that later commands still get through.
        if (command == "fail")
            throw std::runtime_error("handler failed");
    };
    ASSERT_TRUE(rig.waitForCommand("exitcode"));
    // Arguments arrive as text: the number 4 becomes "4" and a missing argument becomes an empty
    // string. The é and the quotes in the last one survive the way unchanged.
    EXPECT_EQ(rig.commands, (std::vector<PlayerRig::Command>{{"printcode", "1"},
                                                             {"musiccode", "4"},
                                                             {"returnmusic", ""},
                                                             {"fail", "x"},
                                                             {"exitcode", "é \"1\""}}));
    EXPECT_EQ(errors, std::vector<std::string>{"ShockwaveFlash1_FSCommand: handler failed"});
    // The rig and its trace are still alive, so this relies on records being in the file as soon
    // as they are made.
    const std::string trace = rig.folder.read("trace.jsonl");
    EXPECT_NE(trace.find(R"("src":"player","op":"Movie","path":")"), std::string::npos);
    EXPECT_NE(trace.find(R"("op":"FSCommand","command":"exitcode","args":"é \"1\""})"),
              std::string::npos);
}

TEST(WebPlayer, EachMovieAssignmentStartsTheMovieFromItsBeginning) {
    PlayerRig rig;
    const std::string movie = rig.movie("counter.swf", {{"index.html", R"(<!doctype html><script>
      let count = 0;
      setInterval(() => kiosk.fscommand('count', String(++count)), 20);
    </script>)"}});
    rig.player.Movie(movie);
    // The counter must be well past 3 before the restart, or a page that simply ran on could look
    // like a new one.
    ASSERT_TRUE(rig.waitForCommand("count", 5));
    rig.player.Movie(movie);
    // Cleared after the second Movie, so the list starts with the new page. A late count from the
    // old page, such as 6, would come first and fail the comparison.
    rig.commands.clear();
    ASSERT_TRUE(rig.waitForCommand("count", 3));
    EXPECT_EQ(rig.argsOf("count"), (std::vector<std::string>{"1", "2", "3"}));
}

// Each probe in the page tries one way out and reports either what it got or refused. Three probes
// must succeed, which shows that the probes work and that the refusals are not just a broken page.
TEST(WebPlayer, APresentationReachesNothingButItsOwnPackage) {
    PlayerRig rig;
    QTcpServer server;
    // A real listener on the loopback address, so a network probe cannot be refused merely because
    // nothing answers there.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    const std::string net = "http://127.0.0.1:" + std::to_string(server.serverPort());
    // The archive itself holds ../secret.txt, so that probe has something to find. Its address
    // writes the slash as %2f because a plain ../ would be folded away by the URL parser before
    // the request was made.
    rig.player.Movie(rig.movie("sandbox.swf",
                               {
                                   {"own.txt", "own file"},
                                   {"other.html",
                                    "<!doctype html><script>kiosk.fscommand('navigated')</script>"},
                                   {"../secret.txt", "outside"},
                                   {"frame.html", "<!doctype html><p>in a frame</p>"},
                                   {"index.html", R"(<!doctype html><body><script>
          const net = ')" + net + R"(';
          const report = (name, outcome) => kiosk.fscommand('result', name + ':' + outcome);
          const probe = (name, promise) =>
            promise.then((r) => report(name, r === undefined ? 'reached' : r),
                         () => report(name, 'refused'));
          const xhr = (url) => new Promise((resolve, reject) => {
            const request = new XMLHttpRequest();
            request.open('GET', url);
            request.onload = () => resolve(request.responseText);
            request.onerror = reject;
            request.send();
          });
          const image = (url) => new Promise((resolve, reject) => {
            const img = new Image();
            img.onload = () => resolve(); img.onerror = reject; img.src = url;
          });
          const socket = (url) => new Promise((resolve, reject) => {
            const ws = new WebSocket(url); ws.onopen = () => resolve(); ws.onerror = reject;
          });
          const frame = (url) => new Promise((resolve) => {
            const f = document.createElement('iframe');
            f.onload = () => resolve(f.contentDocument.body.textContent);
            f.src = url;
            document.body.append(f);
          });
          const dot = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
          Promise.allSettled([
            probe('frame of the package', frame('frame.html')),
            probe('image data', image(dot)),
            probe('fetch own file', fetch('own.txt').then((r) => r.text())),
            probe('fetch network', fetch(net + '/x').then(() => {})),
            probe('xhr network', xhr(net + '/x').then(() => {})),
            probe('image network', image(net + '/x.png')),
            probe('websocket', socket(net.replace('http', 'ws'))),
            probe('fetch file', fetch('file:///etc/hostname').then(() => {})),
            probe('xhr file', xhr('file:///etc/hostname').then(() => {})),
            probe('image file', image('file:///usr/share/pixmaps/debian-logo.png')),
            probe('outside the archive', xhr('..%2fsecret.txt').then(() => {})),
            probe('window.open', Promise.resolve(window.open('other.html') ? undefined : 'refused')),
          ]).then(() => {
            location.href = net + '/away';
            setTimeout(() => { location.href = 'other.html'; }, 100);
            setTimeout(() => kiosk.fscommand('stayed'), 400);
          });
        </script>)"},
                               }));
    // Sent 400 ms after the page tries to leave, first for the server and then for other.html. Had
    // either navigation worked, the page's timers would have gone with it and this command would
    // never come.
    ASSERT_TRUE(rig.waitForCommand("stayed"));
    std::vector<std::string> results = rig.argsOf("result");
    // The probes finish in no fixed order, so the results are sorted before they are compared.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results,
              (std::vector<std::string>{
                  "fetch file:refused", "fetch network:refused", "fetch own file:own file",
                  "frame of the package:in a frame", "image data:reached", "image file:refused",
                  "image network:refused", "outside the archive:refused", "websocket:refused",
                  "window.open:refused", "xhr file:refused", "xhr network:refused"}));
    // other.html is in the package and would report itself on loading. Neither window.open nor a
    // change of location may bring it up, although a frame of the package is allowed.
    EXPECT_TRUE(rig.argsOf("navigated").empty());
    // Refusal in the page is not enough: no request may have reached the server, not even a
    // connection that was then dropped.
    EXPECT_EQ(connections, 0);
}

TEST(WebPlayer, DialogsAreLoggedAndCancelledAndPermissionsDenied) {
    PlayerRig rig;
    testing::internal::CaptureStderr();
    // The alert text holds a line break followed by the log's own prefix, to see whether a page
    // can write a line that looks like the kiosk's. The dialogs come first and block the script,
    // so answers arrives only if each one is closed without a person.
    rig.player.Movie(rig.movie("asking.swf", {{"index.html", R"(<!doctype html><script>
      alert('hello\norivance-kiosk: forged');
      const answers = [confirm('sure?'), prompt('name?', 'x')];
      Promise.allSettled([
        Notification.requestPermission(),
        navigator.mediaDevices.getUserMedia({ audio: true }),
        new Promise((resolve, reject) => navigator.geolocation.getCurrentPosition(resolve, reject)),
      ]).then((r) => kiosk.fscommand('answers',
          JSON.stringify([...answers, ...r.map((x) => x.value || x.status)])));
    </script>)"}}));
    ASSERT_TRUE(rig.waitForCommand("answers"));
    const std::string log = testing::internal::GetCapturedStderr();
    // confirm gives false and prompt gives null, as when cancelled. The notification request
    // resolves with denied, while the microphone and the location requests reject, so for these
    // two the page reports the status instead of a value.
    EXPECT_EQ(rig.argsOf("answers").front(), R"([false,null,"denied","rejected","rejected"])");
    // The text may be logged, but its line break must not start a new line there.
    EXPECT_EQ(log.find("\norivance-kiosk: forged"), std::string::npos) << log;
    for (const char* dialog : {"alert", "confirm", "prompt"})
        EXPECT_NE(log.find(std::string("presentation ") + dialog), std::string::npos) << log;
}

TEST(WebPlayer, NoSelectionDraggingOrOverscrollUnlessThePageAllowsIt) {
    PlayerRig rig;
    // The script reads computed styles as soon as the elements are parsed, so the player's style
    // rules must be in place before the page's own script runs.
    rig.player.Movie(rig.movie("styles.swf", {{"index.html", R"(<!doctype html>
      <style>#own { user-select: text; }</style>
      <p id="plain">text</p><p id="own">text</p><img id="picture">
      <script>
        const style = (id, property) => getComputedStyle(document.getElementById(id))[property];
        kiosk.fscommand('styles', [style('plain', 'userSelect'), style('own', 'userSelect'),
          style('picture', 'webkitUserDrag'),
          getComputedStyle(document.documentElement).overscrollBehaviorY].join(' '));
      </script>)"}}));
    ASSERT_TRUE(rig.waitForCommand("styles"));
    // In order: plain text cannot be selected, the page's own rule for #own wins over the
    // player's, the picture cannot be dragged, and the root does not overscroll.
    EXPECT_EQ(rig.argsOf("styles").front(), "none text none none");
}

TEST(WebPlayer, TheEnginesKeysAndZoomDoNothing) {
    PlayerRig rig;
    rig.player.Movie(rig.movie("keys.swf", {{"index.html", echoPage}}));
    ASSERT_TRUE(rig.waitForCommand("start"));
    auto* view = rig.window.findChild<QWebEngineView*>();
    // Qt WebEngine takes its input in an inner widget that the view names as its focus proxy.
    // Events sent to the view itself might not reach the page.
    QWidget* input = view->focusProxy() ? view->focusProxy() : view;
    // These are the usual browser keys for reload, back, zoom, print and developer tools.
    const std::vector<QKeyCombination> keys{Qt::Key_F5,
                                            Qt::CTRL | Qt::Key_R,
                                            Qt::ALT | Qt::Key_Left,
                                            Qt::Key_Back,
                                            Qt::CTRL | Qt::Key_Plus,
                                            Qt::CTRL | Qt::Key_Minus,
                                            Qt::CTRL | Qt::Key_P,
                                            Qt::Key_F12,
                                            Qt::CTRL | Qt::SHIFT | Qt::Key_I,
                                            Qt::Key_Backspace};
    for (const QKeyCombination key : keys) {
        QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
        QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
        QCoreApplication::sendEvent(input, &press);
        QCoreApplication::sendEvent(input, &release);
    }
    // A delta of 120 is one notch of an ordinary wheel, which with Ctrl held would zoom in.
    QWheelEvent wheel({10, 10}, {10, 10}, {}, {0, 120}, Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(input, &wheel);
    // Once the page has answered this, it has seen the keys.
    rig.player.SetVariable("after", "keys");
    ASSERT_TRUE(rig.waitForCommand("got"));
    // The echo page sends start each time it loads, so a single one means that no key reloaded it.
    EXPECT_EQ(rig.argsOf("start").size(), 1u) << "no reload, no navigation";
    EXPECT_EQ(rig.player.page().zoomFactor(), 1.0);
    EXPECT_EQ(rig.player.page().url().path(), "/index.html");
}

TEST(WebPlayer, AFileThatIsNoPackageLeavesABlackScreenAndTheNextMoviePlays) {
    PlayerRig rig;
    // CWS is the signature of a compressed Flash movie, the other common form besides FWS.
    const std::string flash = rig.folder.write("old.swf", "CWS\x0a rest of a Flash movie").string();
    const std::string good = rig.movie("good.swf", {{"index.html", echoPage}});
    testing::internal::CaptureStderr();
    for (const std::string& movie : {rig.folder.path().string() + "/missing.swf", flash}) {
        rig.player.Movie(movie);
        // No page is there to take this variable; the call must neither fail nor save it for the
        // next movie.
        rig.player.SetVariable("receive", "01");
        // The property gives back the path that was assigned, even though the file could not be
        // played.
        EXPECT_EQ(rig.player.Movie(), movie);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("missing.swf"), std::string::npos) << log;
    EXPECT_NE(log.find("old.swf is a Flash movie"), std::string::npos) << log;
    rig.player.Movie(good);
    rig.player.SetVariable("musiccode", "2");
    ASSERT_TRUE(rig.waitForCommand("got"));
    // The receive=01 set twice during the failed movies does not appear. Had it been kept, it
    // would have come before musiccode=2.
    EXPECT_EQ(rig.argsOf("got"), std::vector<std::string>{"musiccode=2"});
}

// A hostile or damaged package: a file claiming 2^40 bytes, one holding more than it claims, and a
// damaged index.html. The page's request fails, the log names the file, and the kiosk goes on.
TEST(WebPlayer, DamagedOrOversizedPackageFilesFailTheirRequestAndAreLogged) {
    // One movie has a sound index.html that fetches the bad files, and a second has a bad
    // index.html, so both a request from the page and the load of the page itself are covered.
    PlayerRig rig;
    const std::string page = R"(<!doctype html><script>
      for (const name of ['huge.bin', 'long.bin', 'fine.txt'])
        fetch(name).then((r) => r.text()).then((t) => kiosk.fscommand('result', name + ':' + t),
                                               () => kiosk.fscommand('result', name + ':failed'));
    </script>)";
    // The third value of an entry is the size it claims. huge.bin claims 2^40 bytes but holds 10,
    // so trusting the claim would mean reserving a terabyte; long.bin claims 4 and holds 10.
    // fine.txt is honest and must still be served beside them.
    const auto hostile =
        rig.folder.write("hostile.swf", rawZip({{"index.html", page, page.size()},
                                                {"huge.bin", "0123456789", uint64_t{1} << 40},
                                                {"long.bin", "0123456789", 4},
                                                {"fine.txt", "fine", 4}}));
    const auto damaged = rig.folder.path() / "damaged.swf";
    writePackage(damaged, {{"index.html", "<!doctype html><p>the original page"}}, true);
    std::string bytes = rig.folder.read("damaged.swf");
    // Both words are 8 bytes long, so the sizes and offsets in the archive stay right and only the
    // checksum no longer fits. The search finds the word only because the text lies uncompressed
    // in the file.
    bytes.replace(bytes.find("original"), 8, "damaged!");
    rig.folder.write("damaged.swf", bytes);

    testing::internal::CaptureStderr();
    rig.player.Movie(hostile.string());
    ASSERT_TRUE(rig.waitForCommand("result", 3));
    std::vector<std::string> results = rig.argsOf("result");
    std::sort(results.begin(), results.end());
    // The bad files fail as requests that the page can catch, and the good one arrives whole.
    EXPECT_EQ(results,
              (std::vector<std::string>{"fine.txt:fine", "huge.bin:failed", "long.bin:failed"}));
    bool loaded = false;
    // The slot ignores whether the load succeeded: a damaged index.html must still end in a
    // finished load and not hang.
    QObject::connect(&rig.player.page(), &QWebEnginePage::loadFinished, [&] { loaded = true; });
    rig.player.Movie(damaged.string());
    EXPECT_TRUE(rig.waitFor([&] { return loaded; }));
    const std::string log = testing::internal::GetCapturedStderr();
    // 1099511627776 is 2^40 written out. Each line names the package and the file within it.
    for (const std::string& line :
         {"hostile.swf: huge.bin claims 1099511627776 bytes", "hostile.swf: long.bin is damaged",
          "damaged.swf: index.html is damaged: CRC error"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(WebPlayer, StopPlayPausesTheAnimationsAndSuspendsTheSound) {
    PlayerRig rig;
    // The WAV header is eleven 32-bit little-endian words, 44 bytes, ahead of 8000 sample bytes.
    // The page looks at its state in a timer started from kiosk-stop, so it reports what holds
    // once the stop has been carried out and not while it is under way.
    rig.player.Movie(rig.movie("busy.swf", {{"index.html", R"(<!doctype html>
      <style>@keyframes spin { to { transform: rotate(1turn); } }
             div { width: 50px; height: 50px; background: red; animation: spin 1s infinite; }</style>
      <div></div><script>
        const audio = new AudioContext();
        // A second of silence as a WAV file, for an audio element.
        const wav = new DataView(new ArrayBuffer(44 + 8000));
        [0x46464952, 36 + 8000, 0x45564157, 0x20746d66, 16, 0x10001, 8000, 8000, 0x80001,
         0x61746164, 8000].forEach((v, i) => wav.setUint32(i * 4, v, true));
        const music = new Audio(URL.createObjectURL(new Blob([wav], { type: 'audio/wav' })));
        music.loop = true;
        music.play().then(() => kiosk.fscommand('media', 'playing'),
                          (e) => kiosk.fscommand('media', e.name));
        setTimeout(() => kiosk.fscommand('playing', document.getAnimations()[0].playState + ' ' + audio.state), 100);
        window.addEventListener('kiosk-stop', () => setTimeout(() =>
          kiosk.fscommand('stopped', [document.getAnimations()[0].playState, audio.state,
                                      music.paused ? 'silent' : 'sounding'].join(' '))));
      </script>)"}}));
    ASSERT_TRUE(rig.waitForCommand("playing"));
    // Both reports must be in before StopPlay, or the stop could overtake the start of the music
    // and nothing would have been playing to stop.
    ASSERT_TRUE(rig.waitForCommand("media"));
    rig.player.StopPlay();
    ASSERT_TRUE(rig.waitForCommand("stopped"));
    EXPECT_EQ(rig.argsOf("playing").front(), "running running") << "sound starts without a touch";
    EXPECT_EQ(rig.argsOf("media").front(), "playing") << "media plays without a touch";
    // Three separate things have to halt: the CSS animation, the audio context and the audio
    // element. The timer that sends this report still runs after the stop.
    EXPECT_EQ(rig.argsOf("stopped").front(), "paused suspended silent");
    EXPECT_TRUE(rig.player.page().isAudioMuted());
}

TEST(WebPlayer, AKilledRendererBringsTheMovieBackWithItsVariables) {
    PlayerRig rig;
    rig.player.Movie(rig.movie("echo.swf", {{"index.html", echoPage}}));
    rig.player.SetVariable("musiccode", "2");
    rig.player.SetVariable("receive", "11");
    rig.player.SetVariable("musiccode", "5");
    // All three values have reached the first page before it is killed, so what comes next is a
    // replay and not a late first delivery.
    ASSERT_TRUE(rig.waitForCommand("got", 3));
    // Leaves only the commands of the page that comes back.
    rig.commands.clear();
    testing::internal::CaptureStderr();
    ::kill(static_cast<pid_t>(rig.player.page().renderProcessPid()), SIGKILL);
    // Nothing assigns the movie again; the player has to load it by itself after the renderer is
    // gone.
    ASSERT_TRUE(rig.waitForCommand("got", 2));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("renderer ended"), std::string::npos);
    // The page that came back begins as any new load does, without variables, and then gets them
    // as events.
    EXPECT_EQ(rig.argsOf("start"), std::vector<std::string>{"{}"});
    // The replay sends one event per name with its latest value, so musiccode=2 is gone. The order
    // follows the last setting of each name, which puts musiccode=5 after receive=11.
    EXPECT_EQ(rig.argsOf("got"), (std::vector<std::string>{"receive=11", "musiccode=5"}));
}

// A twip is 1/1440 inch, so at 96 pixels per inch one pixel is 15 twips: 150 becomes 10, 300
// becomes 20, 15360 becomes 1024 and 11520 becomes 768. The expected rectangle holds only at that
// resolution.
TEST(WebPlayer, PlaceAndSizeAreTwipsAtTheScreensResolution) {
    PlayerRig rig;
    rig.player.Left(150);
    rig.player.Top(300);
    rig.player.Width(15360);
    rig.player.Height(11520);
    const auto* view = rig.window.findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->geometry(), QRect(10, 20, 1024, 768));
}

} // namespace

} // namespace orivance
