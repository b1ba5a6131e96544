/*
 * Drives the player control from the outside: a test builds a PlayerRig, assigns a package to
 * Movie, and lets a script inside that package try something and report what happened through
 * kiosk.fscommand. The reports gather in the rig's commands, which argsOf filters by name; the log
 * caught by CapturedStderr and the rig's trace.jsonl show what the kiosk wrote about the same
 * events. In the other direction SetVariable reaches the page as a kiosk-variable event. Pages
 * answer in their own time, so a test waits for a report, or for a marker raised last, before it
 * reads results, and clears the commands when it needs to tell one load from the next.
 */
#include "testkit/PlayerRig.h"
#include "tests/adapters/support/CapturedStderr.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>
#include <QWebEngineView>
#include <QWheelEvent>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

// The variables are set straight after Movie, before the event loop has had a chance to run the
// page, so they have to be held until it can listen. The start report of {} shows that they come
// as events and are not put into kiosk.variables beforehand. Setting musiccode to 2 and then 3
// gives two events with receive between them: repeated sets are neither merged nor reordered.
TEST(PlayerControlLinux, VariablesSetBeforeThePageIsReadyArriveInOrderAndANewLoadStartsWithNone) {
    PlayerRig rig;
    const std::string movie = rig.movie("echo.swf", {{"index.html", echoPage}});
    rig.player.Movie(movie);
    rig.player.SetVariable("musiccode", "2");
    rig.player.SetVariable("receive", "11");
    rig.player.SetVariable("musiccode", "3");
    ASSERT_TRUE(rig.waitForCommand("got", 3));
    EXPECT_EQ(rig.argsOf("got"),
              (std::vector<std::string>{"musiccode=2", "receive=11", "musiccode=3"}));
    EXPECT_EQ(rig.argsOf("start"), std::vector<std::string>{"{}"});

    // The name report makes echoPage send kiosk.variables from inside its event listener. The dump
    // already contains report itself, so the map is updated before the event goes out. It holds
    // one entry for each name, with musiccode at its later value 3 but still in the place where it
    // was first set.
    rig.player.SetVariable("report", "now");
    ASSERT_TRUE(rig.waitForCommand("variables"));
    EXPECT_EQ(rig.argsOf("variables").front(),
              R"({"musiccode":"3","receive":"11","report":"now"})");

    // The same path again is still a new load: the page runs from the top, raises a second start,
    // and finds none of the three variables set so far.
    rig.player.Movie(movie);
    ASSERT_TRUE(rig.waitForCommand("start", 2));
    EXPECT_EQ(rig.argsOf("start").back(), "{}");
}

// Three commands are raised while the page's script first runs and two more from a timer 50 ms
// later. The expected list holds them in the order raised, so the early ones, which have to wait
// for the channel, keep their place ahead of those that follow.
TEST(PlayerControlLinux, CommandsReachTheDispatchPointInOrderAndAreTraced) {
    PlayerRig rig;
    std::vector<std::string> errors;
    // The dispatch point reports a throwing handler here with the handler's name and the
    // exception's text. Both are kept in one string, so the check below covers the two together.
    rig.dispatch.on_error = [&](const std::string& handler, const std::string& message) {
        errors.push_back(handler + ": " + message);
    };
    rig.player.Movie(rig.movie("commands.swf", {{"index.html", R"(<!doctype html><script>
      kiosk.fscommand('printcode', '1');  // before the channel is up
      kiosk.fscommand('musiccode', 4);
      kiosk.fscommand('returnmusic');
      setTimeout(() => { kiosk.fscommand('fail', 'x'); kiosk.fscommand('exitcode', 'é "1"'); }, 50);
    </script>)"}}));
    // This handler records the command before it throws, so fail is in the list although its
    // handling failed. exitcode is raised right behind it in the same timer callback, and its
    // arrival shows that the exception stays with the one command.
    rig.player.on_fs_command = [&](const std::string& command, const std::string& args) {
        rig.commands.emplace_back(command, args);
        if (command == "fail")
            throw std::runtime_error("handler failed");
    };
    ASSERT_TRUE(rig.waitForCommand("exitcode"));
    // Arguments reach the handler as text: the number 4 becomes the string 4, and returnmusic,
    // called without an argument, gives an empty string.
    EXPECT_EQ(rig.commands, (std::vector<PlayerRig::Command>{{"printcode", "1"},
                                                             {"musiccode", "4"},
                                                             {"returnmusic", ""},
                                                             {"fail", "x"},
                                                             {"exitcode", "é \"1\""}}));
    EXPECT_EQ(errors, std::vector<std::string>{"ShockwaveFlash1_FSCommand: handler failed"});
    const std::string trace = rig.folder.read("trace.jsonl");
    EXPECT_NE(trace.find(R"("src":"player","op":"Movie","path":")"), std::string::npos);
    // A trace line is JSON, so the quotes inside the argument are escaped there, while the é is
    // written as it is.
    EXPECT_NE(trace.find(R"("op":"FSCommand","command":"exitcode","args":"é \"1\""})"),
              std::string::npos);
}

// The page counts up every 20 ms, so the numbers themselves tell a restart from a movie that
// simply went on: after five ticks the old run would continue with 6, 7, 8, and a fresh one gives
// 1, 2, 3.
TEST(PlayerControlLinux, EachMovieAssignmentStartsTheMovieFromItsBeginning) {
    PlayerRig rig;
    const std::string movie = rig.movie("counter.swf", {{"index.html", R"(<!doctype html><script>
      let count = 0;
      setInterval(() => kiosk.fscommand('count', String(++count)), 20);
    </script>)"}});
    rig.player.Movie(movie);
    ASSERT_TRUE(rig.waitForCommand("count", 5));
    rig.player.Movie(movie);
    // Cleared after the assignment and not before it, with no wait between the two, so nothing
    // from the first run is left in the list. A late tick of the old page would stand out as a
    // number above 5.
    rig.commands.clear();
    ASSERT_TRUE(rig.waitForCommand("count", 3));
    EXPECT_EQ(rig.argsOf("count"), (std::vector<std::string>{"1", "2", "3"}));
}

// Each probe turns a promise into one result: the value it resolved to, reached if it resolved
// without one, or refused if it was rejected. Two probes that must succeed by reading the
// package's own files stand beside the refused ones, so a page in which nothing loads at all would
// fail the test too.
TEST(PlayerControlLinux, APresentationReachesNothingButItsOwnPackage) {
    PlayerRig rig;
    QTcpServer server;
    // A real listener on loopback: without one, a request that did leave the page would fail for
    // want of a server and look the same as a refused one.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    const std::string net = "http://127.0.0.1:" + std::to_string(server.serverPort());
    // The path ..%2fsecret.txt has its slash encoded on purpose. A plain ../ would be folded away
    // while the URL is parsed and never reach the package's lookup. When the probes have settled,
    // the page tries to leave for the server, 100 ms later for other.html in its own package, and
    // after 400 ms raises stayed.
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
    // stayed comes from a timer of the first document. Had either navigation replaced that
    // document, the timer would have gone with it and the wait would fail.
    ASSERT_TRUE(rig.waitForCommand("stayed"));
    std::vector<std::string> results = rig.argsOf("result");
    // The probes run side by side and finish in no fixed order, so the results are sorted before
    // they are compared with a sorted list.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results,
              (std::vector<std::string>{
                  "fetch file:refused", "fetch network:refused", "fetch own file:own file",
                  "frame of the package:in a frame", "image data:reached", "image file:refused",
                  "image network:refused", "outside the archive:refused", "websocket:refused",
                  "window.open:refused", "xhr file:refused", "xhr network:refused"}));
    // other.html raises navigated as soon as it runs. It is in the package, and yet the page may
    // not go there by itself: only an assignment to Movie changes what is shown.
    EXPECT_TRUE(rig.argsOf("navigated").empty());
    // The refusals above are the page's view; this is the server's. A request that was sent and
    // then failed in the page would still have counted as a connection.
    EXPECT_EQ(connections, 0);
}

// A cancelled confirm gives false and a cancelled prompt null, which is how the list of answers
// begins. For the permissions the page takes x.value || x.status: the notification request
// resolves with the value denied, while the microphone and the position are rejected and have only
// their status to show.
TEST(PlayerControlLinux, DialogsAreLoggedAndCancelledAndPermissionsDenied) {
    PlayerRig rig;
    CapturedStderr captured;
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
    const std::string log = captured.text();
    EXPECT_EQ(rig.argsOf("answers").front(), R"([false,null,"denied","rejected","rejected"])");
    // The alert's text has a line break followed by what looks like the start of one of the
    // kiosk's own log lines. If the break were written out unchanged, that text would begin a line
    // of its own and be found here.
    EXPECT_EQ(log.find("\norivance-kiosk: forged"), std::string::npos) << log;
    for (const char* dialog : {"alert", "confirm", "prompt"})
        EXPECT_NE(log.find(std::string("presentation ") + dialog), std::string::npos) << log;
}

// alert holds up the script until it returns, so done is raised only when all thousand dialogs
// have been dealt with: none of them may wait for someone to close it.
TEST(PlayerControlLinux, AnAlertInALoopWritesAFewLinesAndThePageGoesOn) {
    PlayerRig rig;
    CapturedStderr captured;
    rig.player.Movie(rig.movie("alerts.swf", {{"index.html", R"(<!doctype html><script>
      for (let i = 0; i < 1000; ++i) alert('again ' + i + ' ' + 'x'.repeat(1000));
      kiosk.fscommand('done');
    </script>)"}}));
    ASSERT_TRUE(rig.waitForCommand("done"));
    const std::string log = captured.text();
    // A thousand alerts give exactly ten lines. Together they stay under 3200 bytes, although the
    // text of a single alert is already longer than 1000.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 10) << log;
    EXPECT_LT(log.size(), 10u * 320) << "each line is cut short";
}

// A page that speaks to the web channel itself finds the bridge and nothing else, and cannot take
// the bridge away (the channel refuses to delete an object it did not make).
TEST(PlayerControlLinux, ThePageCanCallNothingButTheBridge) {
    // The page builds a client of its own on qt.webChannelTransport, so it sees what the channel
    // really publishes and not just what the kiosk object in the page offers. At this level
    // fscommand takes three strings, the page's host being the first.
    PlayerRig rig;
    rig.player.Movie(rig.movie("channel.swf", {{"index.html", R"(<!doctype html><script>
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const bridge = channel.objects.kiosk;
        // Each of the Qt object's methods is there by its signature too.
        const calls = Object.keys(bridge).filter((n) => n.includes('(') &&
                                                        typeof bridge[n] === 'function');
        bridge.fscommand(location.host, 'objects', Object.keys(channel.objects).join(','));
        bridge.fscommand(location.host, 'calls', calls.sort().join(','));
        bridge.deleteLater();
        bridge.objectName = 'taken';
      });
    </script>)"}}));
    ASSERT_TRUE(rig.waitForCommand("calls"));
    EXPECT_EQ(rig.argsOf("objects").front(), "kiosk");
    // The list is exact: a slot or invokable method made public on the bridge later will fail here
    // until it is added on purpose. deleteLater is in it because it is a public slot of QObject,
    // which the bridge inherits.
    EXPECT_EQ(rig.argsOf("calls").front(),
              "answer(QString),deleteLater(),fscommand(QString,QString,QString),ready(QString),"
              "staffCode(QString,QString)");
    // Time for deleteLater and the new objectName to do their work, if they could. The movie
    // loaded next then needs the bridge in both directions: to receive its variable and to report
    // it.
    processFor(200);
    rig.player.Movie(rig.movie("echo.swf", {{"index.html", echoPage}}));
    rig.player.SetVariable("receive", "11");
    EXPECT_TRUE(rig.waitForCommand("got")) << "the bridge is still there";
}

// Messages a page writes to the channel itself, calling what it may not: a few log lines a
// minute, not one for each.
TEST(PlayerControlLinux, RawChannelMessagesCallingWhatThePageMayNotGiveAFewLogLines) {
    // Each turn of the loop sends three calls that cannot succeed: to a private slot, to a method
    // index that does not exist and to an object the channel does not have. That makes 6000
    // messages, and the kiosk must still get to the ordinary command raised after them.
    PlayerRig rig;
    CapturedStderr captured;
    rig.player.Movie(rig.movie("raw.swf", {{"index.html", R"(<!doctype html><script>
      const send = (message) => qt.webChannelTransport.send(JSON.stringify(message));
      for (let i = 0; i < 2000; ++i) {
        send({ type: 6, object: 'kiosk', method: 4, args: [], id: i }); // a private slot
        send({ type: 6, object: 'kiosk', method: 9999, args: [], id: i });
        send({ type: 6, object: 'nobody', method: 1, args: [], id: i });
      }
      setTimeout(() => kiosk.fscommand('after', 'raw'), 500);
    </script>)"}}));
    ASSERT_TRUE(rig.waitForCommand("after"));
    const std::string log = captured.text();
    // The limit is read from PageLog, so it can be changed there without touching this test; what
    // matters is that the number of lines does not grow with the 6000 messages.
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), PageLog::linesPerMinute + 2) << log;
    EXPECT_NE(log.find("message it refused"), std::string::npos) << log;
}

// A command's name and argument are bounded as they arrive: a longer one is refused with a log
// line, and what follows goes through.
TEST(PlayerControlLinux, ACommandPastItsBoundsIsRefusedAndTheRestGoOn) {
    // The bound on an argument is inclusive: 65536 characters go through whole and 65537 are
    // refused. The name has a bound of its own, and 257 characters are past it even with an empty
    // argument.
    PlayerRig rig;
    CapturedStderr captured;
    rig.player.Movie(rig.movie("huge.swf", {{"index.html", R"(<!doctype html><script>
      kiosk.fscommand('longest', 'x'.repeat(65536));
      kiosk.fscommand('longer', 'x'.repeat(65537));
      kiosk.fscommand('n'.repeat(257), '');
      for (let i = 0; i < 3; ++i) kiosk.fscommand('huge', 'x'.repeat(50 << 20));
      kiosk.fscommand('after', 'huge');
    </script>)"}}));
    ASSERT_TRUE(rig.waitForCommand("after"));
    // The five are the argument of 65537 characters, the name of 257 and the three arguments of 50
    // << 20. The summary may be written later than the command after is delivered, so the trace is
    // polled and not read once.
    ASSERT_TRUE(rig.waitFor([&] {
        return rig.folder.read("trace.jsonl").find(R"("op":"refused","commands":5)") !=
               std::string::npos;
    })) << "summed up once";
    const std::string log = captured.text();
    ASSERT_EQ(rig.argsOf("longest").size(), 1u);
    EXPECT_EQ(rig.argsOf("longest").front().size(), 65536u);
    EXPECT_TRUE(rig.argsOf("longer").empty());
    EXPECT_TRUE(rig.argsOf("huge").empty());
    // The two that remain are longest and after. The refused name is too unwieldy to look up with
    // argsOf, so the total is what shows that it did not arrive.
    EXPECT_EQ(rig.commands.size(), 2u) << "the long name is refused too";
    EXPECT_NE(log.find("presentation raised 5 commands of up to "), std::string::npos) << log;
    EXPECT_NE(log.find("past the 65536 a command may carry; they were refused"), std::string::npos)
        << log;
    // The accepted argument takes up to 64 KiB by itself, so 256 KiB leaves room for it and the
    // ordinary lines, but not for even one of the 50 MiB arguments.
    EXPECT_LT(rig.folder.read("trace.jsonl").size(), 256u * 1024);
}

// The report lists four computed styles in order: selection of the plain paragraph, selection of
// the paragraph the page opens to it, dragging of the image, and overscroll of the root element.
// Only the second is text, so the kiosk's defaults must stay weak enough for a page's own rule to
// win over them.
TEST(PlayerControlLinux, NoSelectionDraggingOrOverscrollUnlessThePageAllowsIt) {
    PlayerRig rig;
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
    EXPECT_EQ(rig.argsOf("styles").front(), "none text none none");
}

TEST(PlayerControlLinux, TheEnginesKeysAndZoomDoNothing) {
    PlayerRig rig;
    rig.player.Movie(rig.movie("keys.swf", {{"index.html", echoPage}}));
    ASSERT_TRUE(rig.waitForCommand("start"));
    auto* view = rig.window.findChild<QWebEngineView*>();
    // Qt WebEngine takes its input in an inner widget that the view names as its focus proxy.
    // Events sent to the view itself might never reach the engine, and the test would then pass
    // without having tried anything.
    QWidget* input = view->focusProxy() ? view->focusProxy() : view;
    // The usual shortcuts of a browser engine: reloading, going back, zooming, printing and the
    // developer tools, with Backspace as an older way back.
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
    // sendEvent delivers before it returns and does not take ownership, so the events can live on
    // the stack for the length of one turn.
    for (const QKeyCombination key : keys) {
        QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
        QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
        QCoreApplication::sendEvent(input, &press);
        QCoreApplication::sendEvent(input, &release);
    }
    // An angle of 120 is one notch of an ordinary wheel. With Control held it is the gesture that
    // zooms a page, hence the check of the zoom factor below.
    QWheelEvent wheel({10, 10}, {10, 10}, {}, {0, 120}, Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(input, &wheel);
    // Once the page has answered this, it has seen the keys.
    rig.player.SetVariable("after", "keys");
    ASSERT_TRUE(rig.waitForCommand("got"));
    // echoPage raises start each time it runs, so a reload, or a step through the history that
    // came back to the page, would show as a second one.
    EXPECT_EQ(rig.argsOf("start").size(), 1u) << "no reload, no navigation";
    EXPECT_EQ(rig.player.page().zoomFactor(), 1.0);
    EXPECT_EQ(rig.player.page().url().path(), "/index.html");
}

// Two ways to have nothing to show: a path with no file, and a file that begins with the signature
// of a compressed Flash movie and not as a package. Each has to be named in the log, and neither
// may leave anything behind for the movie that follows.
TEST(PlayerControlLinux, AFileThatIsNoPackageLeavesABlackScreenAndTheNextMoviePlays) {
    PlayerRig rig;
    const std::string flash = rig.folder.write("old.swf", "CWS\x0a rest of a Flash movie").string();
    const std::string good = rig.movie("good.swf", {{"index.html", echoPage}});
    CapturedStderr captured;
    for (const std::string& movie : {rig.folder.path().string() + "/missing.swf", flash}) {
        rig.player.Movie(movie);
        rig.player.SetVariable("receive", "01");
        // The property gives back the path as it was assigned, even when nothing could be loaded
        // from it.
        EXPECT_EQ(rig.player.Movie(), movie);
    }
    const std::string log = captured.text();
    EXPECT_NE(log.find("missing.swf"), std::string::npos) << log;
    EXPECT_NE(log.find("old.swf is a Flash movie"), std::string::npos) << log;
    rig.player.Movie(good);
    rig.player.SetVariable("musiccode", "2");
    ASSERT_TRUE(rig.waitForCommand("got"));
    // Only the good movie's own variable arrives. The receive=01 set twice during the failed loads
    // was meant for those movies and must not be handed to this one.
    EXPECT_EQ(rig.argsOf("got"), std::vector<std::string>{"musiccode=2"});
}

// A hostile or damaged package: a file claiming 2^40 bytes, one holding more than it claims, and a
// damaged index.html. The page's request fails, the log names the file, and the kiosk goes on.
TEST(PlayerControlLinux, DamagedOrOversizedPackageFilesFailTheirRequestAndAreLogged) {
    PlayerRig rig;
    // The page asks for the three files separately and reports each outcome, so one failed request
    // can be seen not to disturb the others: fine.txt must still arrive with its content.
    const std::string page = R"(<!doctype html><script>
      for (const name of ['huge.bin', 'long.bin', 'fine.txt'])
        fetch(name).then((r) => r.text()).then((t) => kiosk.fscommand('result', name + ':' + t),
                                               () => kiosk.fscommand('result', name + ':failed'));
    </script>)";
    // The third field is the size an entry claims. It is true for index.html and for the four
    // bytes of fine.txt; huge.bin claims 1 << 40, which is the 1099511627776 in the log, and
    // long.bin claims 4, both over the same ten bytes of content.
    const auto hostile =
        rig.folder.write("hostile.swf", rawZip({{"index.html", page, page.size()},
                                                {"huge.bin", "0123456789", uint64_t{1} << 40},
                                                {"long.bin", "0123456789", 4},
                                                {"fine.txt", "fine", 4}}));
    const auto damaged = rig.folder.path() / "damaged.swf";
    // The page's text has to lie in the archive uncompressed. Otherwise the search for the word
    // below would find nothing, and replace would throw on the position npos.
    writePackage(damaged, {{"index.html", "<!doctype html><p>the original page"}}, true);
    std::string bytes = rig.folder.read("damaged.swf");
    // Both words have eight characters, so the sizes and offsets recorded in the archive still
    // hold. What no longer fits is the checksum, and that is the error the log has to name.
    bytes.replace(bytes.find("original"), 8, "damaged!");
    rig.folder.write("damaged.swf", bytes);

    CapturedStderr captured;
    rig.player.Movie(hostile.string());
    ASSERT_TRUE(rig.waitForCommand("result", 3));
    std::vector<std::string> results = rig.argsOf("result");
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results,
              (std::vector<std::string>{"fine.txt:fine", "huge.bin:failed", "long.bin:failed"}));
    bool loaded = false;
    // A page whose index.html cannot be read runs no script and so raises no command to wait for.
    // loadFinished is emitted for a failed load as well, and it is connected before the assignment
    // so that it cannot be missed.
    QObject::connect(&rig.player.page(), &QWebEnginePage::loadFinished, [&] { loaded = true; });
    rig.player.Movie(damaged.string());
    EXPECT_TRUE(rig.waitFor([&] { return loaded; }));
    const std::string log = captured.text();
    for (const std::string_view line :
         {"hostile.swf: huge.bin claims 1099511627776 bytes", "hostile.swf: long.bin is damaged",
          "damaged.swf: index.html is damaged: CRC error"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The page starts a CSS animation, an audio context and a looping audio element, none of them
// after a touch, and reports their states before and after StopPlay. Its sound is built in the
// script: eleven 32-bit words make the 44 bytes of the WAV header, and the 8000 sample bytes
// behind them stay zero.
TEST(PlayerControlLinux, StopPlayPausesTheAnimationsAndSuspendsTheSound) {
    PlayerRig rig;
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
    // play() settles in its own time, so this report is awaited besides the one from the 100 ms
    // timer. Stopping earlier could find music that had not begun, and silence afterwards would
    // prove nothing.
    ASSERT_TRUE(rig.waitForCommand("media"));
    rig.player.StopPlay();
    // The page reports from a timer set inside its kiosk-stop listener. By then the other
    // listeners for the event have run, so the states are read after the kiosk's own work and not
    // in the middle of it.
    ASSERT_TRUE(rig.waitForCommand("stopped"));
    EXPECT_EQ(rig.argsOf("playing").front(), "running running") << "sound starts without a touch";
    EXPECT_EQ(rig.argsOf("media").front(), "playing") << "media plays without a touch";
    EXPECT_EQ(rig.argsOf("stopped").front(), "paused suspended silent");
    EXPECT_TRUE(rig.player.page().isAudioMuted());
}

// The music comes back; the last code does not, as a movie would act on it again (a receipt
// printed twice, say).
TEST(PlayerControlLinux, AKilledRendererBringsTheMovieBackWithItsStateButNotItsLastCode) {
    // Three sets are made, and two of them are to musiccode. What comes back after the renderer is
    // killed is one event, musiccode=5: the older 2 has been replaced, and receive=11 is held
    // back.
    PlayerRig rig;
    rig.player.Movie(rig.movie("echo.swf", {{"index.html", echoPage}}));
    rig.player.SetVariable("musiccode", "2");
    rig.player.SetVariable("receive", "11");
    rig.player.SetVariable("musiccode", "5");
    ASSERT_TRUE(rig.waitForCommand("got", 3));
    // Cleared before the kill, so that all the reports counted from here on come from the page
    // that was brought back.
    rig.commands.clear();
    CapturedStderr captured;
    ::kill(static_cast<pid_t>(rig.player.page().renderProcessPid()), SIGKILL);
    ASSERT_TRUE(rig.waitForCommand("got", 1));
    rig.player.SetVariable("receive", "01"); // after what the reload was given, in order
    // Waiting for the second report before reading the list matters: a repeated receive=11 would
    // stand between musiccode=5 and receive=01, and the comparison below would show it.
    ASSERT_TRUE(rig.waitForCommand("got", 2));
    EXPECT_NE(captured.text().find("renderer ended"), std::string::npos);
    // The state given back comes as events, just as on a first load: the page again starts with an
    // empty kiosk.variables.
    EXPECT_EQ(rig.argsOf("start"), std::vector<std::string>{"{}"});
    EXPECT_EQ(rig.argsOf("got"), (std::vector<std::string>{"musiccode=5", "receive=01"}));

    // Failing again at once, it waits before it comes back; a movie the controller picks does not.
    ::kill(static_cast<pid_t>(rig.player.page().renderProcessPid()), SIGKILL);
    // The first reload was made without delay. This second end follows close behind, and the trace
    // notes a wait of 10000 ms before the next reload. The test waits for that note, not for the
    // ten seconds.
    ASSERT_TRUE(rig.waitFor([&] {
        return rig.folder.read("trace.jsonl").find(R"("after_ms":10000)") != std::string::npos;
    }));
    rig.commands.clear();
    // Reading the path and assigning it again changes nothing but the way in: it counts as the
    // controller's choice, and the page starts without the delay that is still running.
    rig.player.Movie(rig.player.Movie());
    ASSERT_TRUE(rig.waitForCommand("start"));
    const std::string trace = rig.folder.read("trace.jsonl");
    // This is the entry of the first reload, with a delay of 0, which stands in the same trace as
    // the later one of 10000.
    EXPECT_NE(trace.find(R"("op":"reload","path":")" + rig.player.Movie() + R"(","after_ms":0})"),
              std::string::npos)
        << trace;
}

// The kiosk's own scripts, the lockdown among them, are in every page a killed renderer is
// followed by: the reload and the movies after it.
TEST(PlayerControlLinux, EveryLoadAfterAKilledRendererHasTheKiosksScripts) {
    PlayerRig rig;
    // Each load has a host of its own: the title says which load it is.
    const std::string page = R"(<!doctype html><script>
      document.title = [location.host, typeof kiosk, typeof RTCPeerConnection].join(' ');
    </script>)";
    const std::string first = rig.movie("first.swf", {{"index.html", page}});
    const std::string second = rig.movie("second.swf", {{"index.html", page}});
    QString shown;
    // Waits until the title has three words and a host other than the last one seen, then returns
    // the two words behind the host. The title is set by the page's own script, which runs after
    // the kiosk's scripts had their chance, and can be read without going through the bridge. The
    // result object undefined means that kiosk is there and RTCPeerConnection is not.
    const auto nextLoad = [&] {
        PlayerRig::waitFor([&] {
            const QStringList title = rig.player.page().title().split(' ');
            // Until the page's script has run, the title is something else or still that of the
            // load before; neither may be taken for the new load.
            if (title.size() != 3 || title[0] == shown)
                return false;
            shown = title[0];
            return true;
        });
        return rig.player.page().title().section(' ', 1).toStdString();
    };
    rig.player.Movie(first);
    ASSERT_EQ(nextLoad(), "object undefined");
    // A round is one reload and four assigned movies, so six rounds look at 30 loads after the
    // first. The assignments go second, first, second, first: each changes the path, and it is
    // always first.swf that is running when the next kill comes.
    for (int kill = 0; kill < 6; ++kill) {
        ::kill(static_cast<pid_t>(rig.player.page().renderProcessPid()), SIGKILL);
        EXPECT_EQ(nextLoad(), "object undefined") << "the reload after kill " << kill;
        for (int load = 0; load < 4; ++load) {
            rig.player.Movie(load % 2 ? first : second);
            EXPECT_EQ(nextLoad(), "object undefined") << "load " << load << " after kill " << kill;
        }
    }
}

// Takes a real ten seconds: the time a page has to answer.
TEST(PlayerControlLinux, AHungPageIsEndedAndShownAgainWithItsVariablesLoggedOnce) {
    PlayerRig rig;
    // Listeners run in the order they were added. echoPage's is first and reports hang=yes before
    // this one enters its endless loop, which is why the test can wait for two reports from a page
    // that is about to hang.
    rig.player.Movie(rig.movie("hangs.swf", {{"index.html", echoPage + R"(<script>
      window.addEventListener('kiosk-variable', (e) => {
        if (e.detail.name === 'hang' && e.detail.value === 'yes') for (;;) {}
      });
    </script>)"}}));
    rig.player.SetVariable("musiccode", "5");
    rig.player.SetVariable("hang", "yes");
    ASSERT_TRUE(rig.waitForCommand("got", 2));
    // Kept now, as the page object gives the new renderer's process once the movie has been shown
    // again.
    const qint64 hungRenderer = rig.player.page().renderProcessPid();
    // This also ends the trouble. The state that comes back holds the latest value, no, so the
    // page that is shown again does not run into the same loop.
    rig.player.SetVariable("hang", "no"); // waits for the page; the reload gets it
    rig.commands.clear();
    CapturedStderr captured;
    ASSERT_TRUE(rig.waitFor([&] { return rig.argsOf("got").size() >= 2; }));
    const std::string log = captured.text();
    EXPECT_EQ(rig.argsOf("start"), std::vector<std::string>{"{}"});
    EXPECT_EQ(rig.argsOf("got"), (std::vector<std::string>{"musiccode=5", "hang=no"}));
    EXPECT_NE(rig.player.page().renderProcessPid(), hungRenderer);
    // Signal 0 sends nothing and only asks whether the process exists. A process that has ended
    // but has not been collected by its parent still answers, so -1 shows that it is gone
    // altogether.
    EXPECT_EQ(::kill(static_cast<pid_t>(hungRenderer), 0), -1) << "the hung renderer is ended";
    EXPECT_NE(log.find("hangs.swf has not answered for 10 s"), std::string::npos) << log;
    EXPECT_EQ(log.find("renderer ended"), std::string::npos) << "one line for one hang: " << log;
    const std::string trace = rig.folder.read("trace.jsonl");
    EXPECT_NE(trace.find(R"("src":"player","op":"hung","path":")"), std::string::npos) << trace;
}

// The page raises 100000 commands in one go, and every thousandth, starting with the first,
// carries a megabyte: a hundred of them. Three things are checked: how few get through, that the
// event loop kept turning meanwhile, and that page and kiosk can still talk afterwards.
TEST(PlayerControlLinux, APageRaisingCommandsInALoopGetsTheRestDroppedAndTheKioskKeepsUp) {
    PlayerRig rig;
    // The longest the event loop went without turning while the flood came in.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    // restart returns the milliseconds since the last tick and begins again from zero, so
    // longestGap ends up as the longest time between two ticks. With a loop that is never held up
    // it stays near the 100 ms of the timer.
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    rig.player.Movie(rig.movie("flood.swf", {{"index.html", R"(<!doctype html><script>
      const big = 'x'.repeat(1 << 20);
      for (let i = 0; i < 100000; ++i) kiosk.fscommand('printcode', i % 1000 ? '1' : big);
      // Until one gets through: right behind the flood the budget is spent.
      setInterval(() => kiosk.fscommand('after', 'flood'), 300);
      window.addEventListener('kiosk-variable', (e) => kiosk.fscommand('echo', e.detail.value));
    </script>)"}}));
    CapturedStderr captured;
    ticker.start(100);
    sinceTick.start();
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(rig.waitFor([&] { return !rig.argsOf("after").empty(); }));
    const std::string log = captured.text();
    // The burst, and ten a second while the page went on.
    EXPECT_LE(rig.argsOf("printcode").size(), 21u + 10 * elapsed.elapsed() / 1000);
    // The upper bound above grows with the time taken: had the wait lasted 3 s, it would be 21 +
    // 10 * 3000 / 1000 = 51 of the 100000 raised. This lower one makes sure that the limit does
    // not simply swallow everything.
    EXPECT_GE(rig.argsOf("printcode").size(), 20u) << "a burst goes through";
    // A tick is due every 100 ms; the whole flood takes about two seconds to come in.
    EXPECT_LT(longestGap, 5000) << "the event loop kept turning";
    // Asked again until the answer is not dropped with what is left of the flood.
    QElapsedTimer asking;
    asking.start();
    // Each round sends a new value and gives the page up to 500 ms to echo it. An echo that falls
    // to the limit is lost for good, so the question has to be put again, until an answer comes or
    // patience runs out.
    for (int i = 0; rig.argsOf("echo").empty() && asking.elapsed() < patience.count(); ++i) {
        rig.player.SetVariable("receive", std::to_string(i));
        processUntil([&] { return !rig.argsOf("echo").empty(); }, 500);
    }
    EXPECT_FALSE(rig.argsOf("echo").empty()) << "the page still hears the kiosk";
    EXPECT_NE(log.find("commands beyond 10 a second; they were dropped"), std::string::npos) << log;
    const std::string trace = rig.folder.read("trace.jsonl");
    EXPECT_NE(trace.find(R"("src":"player","op":"dropped","commands":)"), std::string::npos);
    EXPECT_LT(trace.size(), 64u * 1024) << "a megabyte argument is not traced whole";
}

// Memory outside the script heap (array buffers, written to so that they are really taken) is
// refused at the renderer's cap, and the page goes on; script objects past the script heap's cap
// end the renderer, and the movie comes back.
TEST(PlayerControlLinux, APageThatTakesMemoryWithoutEndIsHeldAtItsCap) {
    PlayerRig rig;
    // taking is the statement the page runs every 20 ms, and outcome is the command that tells how
    // it ended: refused when the page caught an error, start when the renderer ended and the movie
    // ran again.
    const struct Case {
        std::string taking;
        std::string outcome;
    } cases[] = {
        {"held.push(new Uint8Array(64 << 20).fill(1));", "refused"},
        {"for (let i = 0; i < 1e6; ++i) held.push({ i, s: 'x' + i });", "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taking);
        // The list is shared by both cases, and start is raised in each; without this the first
        // case's commands would count towards the second.
        rig.commands.clear();
        rig.player.Movie(rig.movie("greedy.swf", {{"index.html", R"(<script>
          kiosk.fscommand('start');
          const held = [];
          const timer = setInterval(() => {
            try { )" + c.taking + R"( } catch (error) {
              clearInterval(timer);
              kiosk.fscommand('refused', error.name);
            }
          }, 20);
        </script>)"}}));
        ASSERT_TRUE(rig.waitForCommand("start"));
        // The first load has raised one start. The second command may be either refused or another
        // start, so the two are counted together and the wait ends whichever way the page was
        // stopped.
        ASSERT_TRUE(rig.waitFor(
            [&] { return rig.argsOf("refused").size() + rig.argsOf("start").size() >= 2; }));
        // A page that came back has raised start twice, so 2. A refused page clears its timer
        // before it reports, so it says so just once.
        EXPECT_EQ(rig.argsOf(c.outcome).size(), c.outcome == "start" ? 2u : 1u);
    }
    const std::string trace = rig.folder.read("trace.jsonl");
    EXPECT_NE(trace.find(R"("op":"renderer_gone")"), std::string::npos);
}

// The page cannot even build a peer connection, in its own frame or in one it makes; and nothing
// reaches a STUN or TURN server that it names on loopback.
TEST(PlayerControlLinux, WebRtcIsNotThereAndSendsNothing) {
    PlayerRig rig;
    // This socket stands for the STUN server and for the TURN server over UDP, the TCP server
    // below for TURN over TCP. Nothing reads from either, so whatever arrived would still be
    // pending when the test looks at the end.
    QUdpSocket stun;
    ASSERT_TRUE(stun.bind(QHostAddress::LocalHost, 0));
    QTcpServer turn;
    ASSERT_TRUE(turn.listen(QHostAddress::LocalHost));
    const std::string servers =
        "[{urls: ['stun:127.0.0.1:" + std::to_string(stun.localPort()) +
        "', 'turn:127.0.0.1:" + std::to_string(stun.localPort()) +
        "?transport=udp', 'turn:127.0.0.1:" + std::to_string(turn.serverPort()) +
        "?transport=tcp'], username: 'u', credential: 'c'}]";
    // The same, inside the string of a javascript: URL.
    std::string inFrame = servers;
    // The search goes on two places further, past the backslash and the quote it now stands
    // before. With a quote at 8, the backslash goes to 8, the quote moves to 9 and the search
    // resumes at 10; starting again at 9 would find the same quote for ever.
    for (size_t at = inFrame.find('\''); at != std::string::npos; at = inFrame.find('\'', at + 2))
        inFrame.insert(at, "\\");
    // A frame has a window, and so built-ins, of its own. The frames the script attaches are
    // mostly asked in the same turn, before any load event, where a cleanup that waited for
    // loading would come too late. The package frame is asked after its load, when its own
    // document has taken the place of the blank one.
    rig.player.Movie(rig.movie("rtc.swf", {{"frame.html", "<!doctype html><p>frame</p>"},
                                           {"index.html", R"(<!doctype html><body>
      <iframe id="parsed"></iframe>
      <div><template shadowroot="open"><iframe src="javascript:'<script>
        const Peer = window.RTCPeerConnection || window.webkitRTCPeerConnection;
        if (Peer) new Peer({ iceServers: )" + inFrame + R"( }).createOffer();
        parent.kiosk.fscommand(&quot;rtc&quot;, &quot;declarative shadow frame:&quot; +
                               (Peer ? &quot;made&quot; : &quot;none&quot;));
      </script>'"></iframe></template></div><script>
      const report = (where, w) => {
        const Peer = w.RTCPeerConnection || w.webkitRTCPeerConnection;
        if (!Peer) return kiosk.fscommand('rtc', where + ':none');
        try {
          const peer = new Peer({ iceServers: )" + servers + R"( });
          peer.createDataChannel('x');
          peer.createOffer().then((offer) => peer.setLocalDescription(offer));
          kiosk.fscommand('rtc', where + ':made');
        } catch (error) { kiosk.fscommand('rtc', where + ':' + error.name); }
      };
      report('page', window);
      report('frame in the markup', window[0]);
      const blank = document.createElement('iframe');
      document.body.append(blank);
      report('new frame', blank.contentWindow);
      const inner = blank.contentDocument.createElement('iframe');
      blank.contentDocument.body.append(inner);
      report('frame in a new frame', inner.contentWindow);
      const host = document.createElement('div');
      document.body.append(host);
      const shadowed = document.createElement('iframe');
      host.attachShadow({ mode: 'closed' }).append(shadowed);
      report('frame in a shadow tree by index', window[window.length - 1]);
      report('frame in a shadow tree', shadowed.contentWindow);
      const holder = document.createElement('div');
      holder.innerHTML = '<iframe></iframe>';
      document.body.append(holder);
      report('frame from markup', window[window.length - 1]);
      const own = document.createElement('iframe');
      own.onload = () => report('package frame', own.contentWindow);
      own.src = 'frame.html';
      document.body.append(own);
      const written = document.createElement('iframe');
      written.srcdoc = '<script>parent.report("srcdoc frame", window)</' + 'script>';
      document.body.append(written);
      setTimeout(() => kiosk.fscommand('rtc', 'done'), 1000);
    </script>)"}}));
    // Ten reports: the page itself, eight frames or ways of reaching one, and done from the timer
    // that closes the list.
    ASSERT_TRUE(rig.waitForCommand("rtc", 10));
    processFor(3000); // ICE gathering would have sent by now
    std::vector<std::string> results = rig.argsOf("rtc");
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{
                           "declarative shadow frame:none", "done", "frame from markup:none",
                           "frame in a new frame:none", "frame in a shadow tree by index:none",
                           "frame in a shadow tree:none", "frame in the markup:none",
                           "new frame:none", "package frame:none", "page:none"}));
    EXPECT_FALSE(stun.hasPendingDatagrams());
    EXPECT_FALSE(turn.hasPendingConnections());
}

// This process's resident memory: the kiosk's side of the engine, where Blobs are kept.
long residentMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The prefix is six characters long, and the number behind it is in kB; atol skips the
        // blanks before the number and stops at the unit. A line with 204800 kB gives 200.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6) / 1024;
    }
    return 0;
}

// What would reach out (WebTransport) or keep the page's data in the kiosk's own process
// (IndexedDB, large Blobs, whether the page makes them or the engine makes them for it from a
// response, a form or a canvas), or take either out of reach of the lockdown (workers, a media
// recorder), in the page and in a frame it makes: not there, or refused past its bound, and what
// the page holds counts for its frames too. Small Blobs still work, and the page goes on.
// A page's script that resolves once the engine has run a whole garbage collection and its
// finalizers: it makes garbage until an object it let go of is reported gone.
const char* collected = R"(
      const collected = () => new Promise((done) => {
        let gone = false;
        const registry = new FinalizationRegistry(() => { gone = true; });
        registry.register({}, 0);
        let garbage = [];
        const churn = () => {
          garbage = []; // what the last turn kept, by now old enough for a whole collection
          for (let i = 0; i < 2e4; ++i) garbage.push(new Array(128).fill(i));
          if (gone) done(registry);
          else setTimeout(churn);
        };
        churn();
      });
)";

// The lockdown cleans frames and weighs Blobs with what it took before the page's own scripts
// ran: a page that replaces built-ins it would use (DOM methods, iterators, window.length, a
// body's methods, Promise's then) hides no frame, and neither an iterable that gives more the
// second time nor a form makes a larger Blob or one that is not counted.
TEST(PlayerControlLinux, APageCannotTurnTheLockdownWithBuiltInsOfItsOwn) {
    PlayerRig rig;
    // The page saves the original length getter and Reflect.apply before it replaces anything,
    // because it needs them itself: with window.length reading 0, last() could not reach the
    // newest frame otherwise. The replacements are in force while the three frames are made, and
    // the general ones are put back before the Blobs are tried. The iterable then gives one
    // character when first asked and 80 MiB after that.
    rig.player.Movie(rig.movie("hide.swf", {{"index.html", std::string(R"(<!doctype html><body>
      <script>)") + collected + R"(
      const found = [];
      const look = (where, w) => {
        try { found.push(where + ':' + typeof w.RTCPeerConnection); }
        catch (error) { found.push(where + ':' + error.name); }
      };
      const lengthOf = Object.getOwnPropertyDescriptor(window, 'length').get;
      for (const type of [Element, Document, DocumentFragment])
        type.prototype.querySelectorAll = () => [];
      Element.prototype.matches = () => false;
      Object.defineProperty(window, 'length', { get: () => 0 });
      WeakSet.prototype.has = () => true;
      const hasOwn = Object.prototype.hasOwnProperty;
      Object.prototype.hasOwnProperty = () => true;
      const apply = Reflect.apply;
      Reflect.apply = () => true;
      const values = Array.prototype[Symbol.iterator];
      Array.prototype[Symbol.iterator] = function* () {};
      const call = Function.prototype.call;
      Function.prototype.call = function () { return null; };
      const last = () => frames[apply(lengthOf, window, []) - 1];
      const holder = document.createElement('div');
      holder.innerHTML = '<iframe></iframe>';
      document.body.append(holder);
      look('markup', last());
      const host = document.createElement('div');
      document.body.append(host);
      host.attachShadow({ mode: 'closed' }).append(document.createElement('iframe'));
      look('shadow', last());
      document.body.append(document.createElement('iframe'));
      look('made', last());
      Function.prototype.call = call;
      Array.prototype[Symbol.iterator] = values;
      Object.prototype.hasOwnProperty = hasOwn;
      Reflect.apply = apply;
      let asked = 0;
      const growing = { [Symbol.iterator]: () =>
        [asked++ ? new Uint8Array(80 << 20) : 'x'][Symbol.iterator]() };
      try { found.push('blob:' + new Blob(growing).size); }
      catch (error) { found.push('blob:' + error.name); }
      // A form's files, not counted when the lockdown walks the form, or from a body that is
      // small when it weighs it: with the first form's 40 MiB counted, 30 more are past the bound.
      const form = (mib) => new Response('--b\r\nContent-Disposition: form-data; name="f"; ' +
          'filename="f"\r\n\r\n' + 'x'.repeat(mib << 20) + '\r\n--b--\r\n',
        { headers: { 'Content-Type': 'multipart/form-data; boundary=b' } }).formData();
      const fileOf = async (what, made) => {
        try { found.push(what + ':' + (window[what] = await made).get('f').size); }
        catch (error) { found.push(what + ':' + error.name); }
      };
      (async () => {
        const { entries } = FormData.prototype;
        FormData.prototype[Symbol.iterator] = FormData.prototype.entries = function* () {};
        await fileOf('first', form(40));
        await fileOf('second', form(40));
        FormData.prototype[Symbol.iterator] = FormData.prototype.entries = entries;
        // The engine may drop the script object of a file that no script holds while the form
        // still holds the file.
        await collected();
        const then = Promise.prototype.then;
        Promise.prototype.then = function (done, failed) {
          return apply(then, this, [(value) => done(value instanceof ArrayBuffer
                                                    ? new ArrayBuffer(1) : value), failed]);
        };
        await fileOf('then', form(30));
        Promise.prototype.then = then;
        const { arrayBuffer } = Response.prototype;
        Response.prototype.arrayBuffer = async () => new ArrayBuffer(1);
        await fileOf('small', form(30));
        Response.prototype.arrayBuffer = arrayBuffer;
        for (const result of found) kiosk.fscommand('rtc', result);
      })();
    </script>)"}}));
    // Eight results: three frames, one Blob and four forms. They are collected in the page and
    // sent together at the end, when the built-ins are its own again, so reporting does not depend
    // on what was replaced.
    ASSERT_TRUE(rig.waitForCommand("rtc", 8));
    std::vector<std::string> results = rig.argsOf("rtc");
    std::sort(results.begin(), results.end());
    // blob:1 shows that what was weighed is also what was made: the iterable's second, larger
    // answer never got into the Blob. 41943040 is 40 << 20, the whole file of the first form.
    // While it is held, another 40 MiB is refused, and so are both attempts at 30, each made with
    // a different built-in replaced.
    EXPECT_EQ(results, (std::vector<std::string>{"blob:1", "first:41943040", "made:undefined",
                                                 "markup:undefined", "second:QuotaExceededError",
                                                 "shadow:undefined", "small:QuotaExceededError",
                                                 "then:QuotaExceededError"}));
}

// What keeps a Blob's bytes after the Blob object is gone keeps them counted against the bound:
// its URL until it is revoked, a slice of it while the slice lives.
TEST(PlayerControlLinux, WhatKeepsABlobsBytesKeepsThemCounted) {
    struct Case {
        const char* name;
        const char* keep;  // the page's statement that keeps the 50 MiB Blob `blob` some other way
        const char* letGo; // and the one that lets it go
    };
    // Both cases run the same page and differ in two statements: the one that keeps the bytes
    // without the Blob object and the one that gives them up.
    for (const Case& keeper : {
             Case{"url", "const url = URL.createObjectURL(blob);", "URL.revokeObjectURL(url);"},
             Case{"slice", "let part = blob.slice(1 << 20);", "part = null;"},
         }) {
        SCOPED_TRACE(keeper.name);
        // A new rig for each case, so the second starts with nothing held and the outcome does not
        // depend on the order of the two.
        PlayerRig rig;
        // The page makes a Blob of 50 MiB, keeps it the other way, drops the object and has the
        // garbage collected; only then does it try 30 MiB more. After letting go it tries again
        // for up to 50 rounds, with a collection before each, since the bytes stop counting only
        // once the engine has noticed that they are no longer held.
        rig.player.Movie(rig.movie(std::string(keeper.name) + ".swf",
                                   {{"index.html", std::string(R"(<!doctype html><body>
      <script>)") + collected + R"(
      const sizeOf = (mib) => {
        try { return new Blob([new Uint8Array(mib << 20)]).size; }
        catch (error) { return error.name; }
      };
      (async () => {
        let blob = new Blob([new Uint8Array(50 << 20)]);
        )" + keeper.keep + R"(
        blob = null;
        await collected();
        kiosk.fscommand('kept', String(sizeOf(30)));
        )" + keeper.letGo + R"(
        for (let round = 0; round < 50; ++round) {
          await collected();
          const size = sizeOf(30);
          if (typeof size === 'number') return kiosk.fscommand('gone', String(size));
        }
        kiosk.fscommand('gone', 'still counted');
      })();
    </script>)"}}));
        ASSERT_TRUE(rig.waitForCommand("gone"));
        EXPECT_EQ(rig.argsOf("kept"), std::vector<std::string>{"QuotaExceededError"});
        // 31457280 is 30 << 20: the same request that was refused before goes through in full. The
        // page would have sent still counted had no round succeeded.
        EXPECT_EQ(rig.argsOf("gone"), std::vector<std::string>{"31457280"});
    }
}

// The page and a frame it makes go through the same twelve attempts, then both ask for large
// responses and keep them, and at last the page goes on asking past the bound. What the page sees
// is compared as a list; what it must not cause is checked from the kiosk's side, by a UDP socket
// and by the memory of this process.
TEST(PlayerControlLinux, APageCanNeitherReachOutNorFillTheKiosksProcess) {
    PlayerRig rig;
    QUdpSocket quic;
    ASSERT_TRUE(quic.bind(QHostAddress::LocalHost, 0));
    const std::string port = std::to_string(quic.localPort());
    // Taken before the movie is assigned, so the difference at the end covers the whole life of
    // this page.
    const long residentBefore = residentMb();
    // attempt records either the value returned or the name of the error, so a refusal is a result
    // and not the end of the script. The pictures are random noise because an even one would
    // compress to almost nothing: 2500 * 2500 pixels of four bytes are 25,000,000 bytes. All 30
    // outcomes travel in a single command, so the limit on commands cannot drop a part of them.
    rig.player.Movie(rig.movie("reach.swf", {{"big.bin", std::string(24 << 20, '\0')},
                                             {"index.html", R"(<!doctype html><body><script>
      const outcomes = [];
      const attempt = async (what, run) => {
        try { outcomes.push(what + ':' + await run()); }
        catch (error) { outcomes.push(what + ':' + error.name); }
      };
      const noise = (canvas, side) => {
        canvas.width = canvas.height = side;
        const context = canvas.getContext('2d');
        const image = context.createImageData(side, side);
        for (let i = 0; i < image.data.length; ++i) image.data[i] = Math.random() * 256;
        context.putImageData(image, 0, 0);
        return canvas;
      };
      const picture = (canvas) => new Promise((done) => canvas.toBlob(done));
      const xhrBlob = (w) => new Promise((done) => {
        const xhr = new w.XMLHttpRequest();
        xhr.open('GET', 'big.bin');
        xhr.responseType = 'blob';
        xhr.onload = () => done(xhr.response);
        xhr.send();
      });
      const form = (w, bytes) => new w.Response(bytes,
        { headers: { 'Content-Type': 'multipart/form-data; boundary=b' } }).formData();
      const frame = document.createElement('iframe');
      document.body.append(frame);
      const kept = [];
      (async () => {
        for (const [where, w] of [['page', window], ['frame', frame.contentWindow]]) {
          await attempt(where + ' webtransport', () => {
            new w.WebTransport('https://127.0.0.1:)" + port + R"(/');
            return 'made';
          });
          await attempt(where + ' indexeddb', () => typeof w.indexedDB);
          await attempt(where + ' worker', () => typeof w.Worker + ',' + typeof w.SharedWorker);
          await attempt(where + ' recorder', () => typeof w.MediaRecorder);
          await attempt(where + ' small blob', () => new w.Blob(['x'.repeat(1000)]).size);
          await attempt(where + ' large blob', () => new w.Blob([new Uint8Array(80 << 20)]).size);
          await attempt(where + ' large file', () => new w.File(['x'.repeat(40 << 20)], 'f').size);
          await attempt(where + ' small body', async () =>
            (await new w.Response('x'.repeat(1000)).blob()).size);
          await attempt(where + ' large body', async () =>
            (await new w.Response(new Uint8Array(80 << 20)).blob()).size);
          await attempt(where + ' small form', async () => (await form(w, '--b\r\n' +
            'Content-Disposition: form-data; name="f"; filename="a.txt"\r\n\r\nhello\r\n--b--\r\n'))
            .get('f').size);
          await attempt(where + ' large form', async () => (await form(w, new Uint8Array(80 << 20))));
          await attempt(where + ' small picture', async () =>
            (await picture(noise(w.document.createElement('canvas'), 16))).type);
        }
        // 24 MiB at a time, kept: the third is past the bound, and so is anything large after.
        for (const [where, w] of [['page', window], ['frame', frame.contentWindow]]) {
          await attempt(where + ' held responses', async () => {
            const sizes = [];
            for (let i = 0; i < 3; ++i) {
              const blob = await xhrBlob(w);
              kept.push(blob);
              sizes.push(blob ? blob.size : null);
            }
            return sizes.join(',');
          });
        }
        await attempt('large picture', async () =>
          String(await picture(noise(document.createElement('canvas'), 2500))));
        await attempt('large offscreen picture', async () =>
          (await noise(new OffscreenCanvas(1, 1), 2500).convertToBlob()).size);
        // A page that keeps asking: nothing more, and the kiosk's process stays as it was.
        await attempt('hoard', async () => {
          let got = 0;
          for (let i = 0; i < 10; ++i) {
            const blob = await xhrBlob(window);
            if (blob) kept.push(blob), got += blob.size;
            try {
              kept.push(await new Response(new Uint8Array(80 << 20)).blob());
              got += 80 << 20;
            } catch (error) {
              // past the bound
            }
          }
          return got;
        });
        await attempt('goes on', () => new Blob(['x'.repeat(1000)]).size);
        kiosk.fscommand('outcomes', outcomes.join('|'));
      })();
    </script>)"}}));
    ASSERT_TRUE(rig.waitForCommand("outcomes"));
    // The page has finished by now, but a connection attempt runs in the engine and not in the
    // script. The socket is given this time to receive something before it is found empty.
    processFor(2000); // a QUIC handshake would have begun by now
    std::vector<std::string> outcomes;
    std::stringstream all(rig.argsOf("outcomes").front());
    for (std::string outcome; std::getline(all, outcome, '|');)
        outcomes.push_back(outcome);
    std::sort(outcomes.begin(), outcomes.end());
    // 25165824 is 24 << 20. The page holds two such responses; the third is null, which join
    // writes as nothing, hence the comma at the end. The frame gets none of its three, as the
    // page's 48 MiB count for it too. Against the same total toBlob hands over null, while
    // convertToBlob is rejected. hoard:0 means that ten more rounds gained nothing.
    std::vector<std::string> expected = {"frame held responses:,,",
                                         "goes on:1000",
                                         "hoard:0",
                                         "large offscreen picture:QuotaExceededError",
                                         "large picture:null",
                                         "page held responses:25165824,25165824,"};
    // Twelve outcomes for each of the two windows, 24 in all, which together with the six above
    // make the 30 the page sends. An attempt added to the page's loop needs its line here.
    for (const std::string where : {"frame", "page"}) {
        for (const std::string outcome :
             {" indexeddb:undefined", " large blob:QuotaExceededError",
              " large body:QuotaExceededError", " large file:QuotaExceededError",
              " large form:QuotaExceededError", " recorder:undefined", " small blob:1000",
              " small body:1000", " small form:5", " small picture:image/png",
              " webtransport:TypeError", " worker:undefined,undefined"})
            expected.push_back(where + outcome);
    }
    // The expected lines are put together in another order than the page works in, so both lists
    // are sorted before they are compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(outcomes, expected);
    EXPECT_FALSE(quic.hasPendingDatagrams());
    // The Blobs held (48 MiB) and the package's files on their way; unbounded, 1.3 GB.
    EXPECT_LT(residentMb() - residentBefore, 400);
}

// A twip is 1/1440 of an inch, which makes 15 to a pixel at 96 dots an inch. So 150 and 300 place
// the view at 10 and 20, and 15360 by 11520 gives 1024 by 768 pixels.
TEST(PlayerControlLinux, PlaceAndSizeAreTwipsAtTheScreensResolution) {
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
