// The operators' dashboard in a real browser (Debian's chromium, headless) against a Mosquitto of
// the test's own with the fleet's ACL and a TLS WebSockets listener: tiles for simulated kiosks,
// a killed kiosk that turns offline, hostile retained statuses shown as text, and a deployment
// and a rollback from the page that a real kiosk takes.

#include "testkit/Loopback.h"
#include "testkit/PackageWriter.h"
#include "testkit/Patience.h"
#include "testkit/Pty.h"
#include "testkit/SimulatedFleet.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/BrokerCertificate.h"
#include "tests/adapters/support/KioskProcess.h"
#include "tests/adapters/support/MqttProbe.h"
#include "tests/adapters/support/PrivateMosquitto.h"
#include "tests/dashboard/DashboardPage.h"

#include <QElapsedTimer>
#include <QThread>

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>

namespace orivance {

namespace {

namespace fs = std::filesystem;

const std::string page = std::string(KIOSK_PROGRAM_FOLDER) + "/dashboard/index.html";
// Shared by the simulated kiosks, the probes and the real kiosk, as accounts() gives it to every
// kiosk account.
const std::string kioskPassword = "kiosk-secret";

// The operator plus k1 up to the given count. A user name is also the kiosk's id, so a test must
// ask for at least as many accounts as the highest number it uses.
std::map<std::string, std::string> accounts(int kiosks) {
    std::map<std::string, std::string> all{{"operator", "operator-secret"}};
    for (int i = 1; i <= kiosks; ++i)
        all["k" + std::to_string(i)] = kioskPassword;
    return all;
}

// A broker with the fleet's accounts and ACL, its WebSockets listener, and the page logged in.
struct Fleet {
    explicit Fleet(int kiosks)
        : broker(accounts(kiosks), PrivateMosquitto::websocketsListener(
                                       websockets, certificate.certificate(), certificate.key())),
          dashboard(KIOSK_BROWSER_DRIVER, page, certificate.certificate()) {
        dashboard.login(websockets, "operator", "operator-secret");
        // login() returns once the button is clicked, not once the page is connected. Without this
        // wait a test could act on a page that has no connection yet.
        dashboard.wait("document.getElementById('connection').textContent.startsWith('Connected')");
    }

    // Numbers run on from first: kiosks(41, 5) stands for k41 to k45. The groups of one test must
    // not overlap, or two clients would share an id.
    SimulatedFleet::Options kiosks(int first, int count, const std::string& status = "") const {
        return {broker.url(), count, "k", first, kioskPassword, 0, status};
    }

    // The broker's initialiser reads the certificate and the port, and the page needs a running
    // broker, so the members have to stay in this order. They are destroyed in reverse, the page
    // before the broker.
    BrokerCertificate certificate;
    int websockets = freeLoopbackPort();
    PrivateMosquitto broker;
    DashboardPage dashboard;
};

// Gives a JavaScript expression, not a result. It is null in the page while the kiosk has no tile.
std::string tile(const std::string& id) {
    return "document.querySelector('.tile[data-id=\"" + id + "\"]')";
}
// A missing tile or part gives '' instead of an exception. With eval() that reads as an empty
// text; with wait() it is falsy, so the wait goes on until there is some text.
std::string textOf(const std::string& id, const std::string& part = "") {
    return "((" + tile(id) + (part.empty() ? "" : "?.querySelector('" + part + "')") +
           ")?.textContent ?? '')";
}
// The condition is JavaScript about one tile, named t. The expression yields a number, so callers
// compare it with the count they expect.
std::string tilesWhere(const std::string& condition) {
    return "[...document.querySelectorAll('.tile')].filter((t) => " + condition + ").length";
}

TEST(Dashboard, TilesShowEveryKioskAndAKilledOneTurnsOffline) {
    Fleet fleet(50);
    const std::string failed =
        R"({"movie":"ORtown.swf","showing":{"file":"ORtown.swf","copy":"none",)"
        R"("reason":"the deployed ORtown.swf is no movie"},"serial":"open","card_reader":"armed",)"
        R"("sensor":"ok","printer":"paper out","receipts":{"1":3,"2":1,"error":2}})";
    const std::string deployed =
        R"({"movie":"ORtown.swf","showing":{"file":"ORtown.swf","copy":"deployed","sha256":)"
        R"("6f1ed002ab5595859014ebf0951522d9e1d3c6a1a0c1e2f4a3b5c7d9e0f1a2b3"},"visitor":true,)"
        R"("serial":"open","card_reader":"armed","sensor":"ok","printer":"ok",)"
        R"("receipts":{"1":12,"2":4,"3":1,"4":0,"5":2,"error":0}})";
    // The four groups make up the 50: k1 to k40, k41 to k45, k46 to k48, and k49 and k50.
    SimulatedFleet steady(KIOSK_SIMULATED_FLEET, fleet.kiosks(1, 40));
    SimulatedFleet doomed(KIOSK_SIMULATED_FLEET, fleet.kiosks(41, 5));
    SimulatedFleet failing(KIOSK_SIMULATED_FLEET, fleet.kiosks(46, 3, failed));
    SimulatedFleet updated(KIOSK_SIMULATED_FLEET, fleet.kiosks(49, 2, deployed));
    for (SimulatedFleet* kiosks : {&steady, &doomed, &failing, &updated})
        ASSERT_TRUE(kiosks->waitConnected(patience));

    // Hides the path constant of the same name: from here on, page is the driven browser page.
    auto& page = fleet.dashboard;
    // The trailing "&& 50" makes the expression yield the number. The comparison alone would yield
    // true, which toInt() turns into 0.
    EXPECT_EQ(page.wait(tilesWhere("t.querySelector('.state').textContent === 'online'") +
                        " === 50 && 50")
                  .toInt(),
              50);
    EXPECT_EQ(page.eval(textOf("k46", ".showing")).toString(),
              "nothing shown: the deployed ORtown.swf is no movie");
    EXPECT_TRUE(page.eval(textOf("k46", ".devices")).toString().contains("printer paper out"));
    EXPECT_EQ(page.eval(textOf("k49", ".receipts")).toString(),
              "receipts 1:12 2:4 3:1 4:0 5:2 err:0");
    // The tile shows the first 12 digits of the 64-digit hash in the status.
    EXPECT_EQ(page.eval(textOf("k49", ".showing")).toString(),
              "showing ORtown.swf (deployed copy 6f1ed002ab55)");

    doomed.kill();
    // The wait covers the time the broker and the page take to notice. After it the states can be
    // read with eval().
    page.wait(tilesWhere("t.classList.contains('offline')") + " === 5");
    for (int i = 41; i <= 45; ++i)
        EXPECT_TRUE(
            page.eval(textOf("k" + std::to_string(i), ".state")).toString().startsWith("offline"));
    // The && hands back the text itself once it mentions 45 online, so the whole line can be
    // compared.
    EXPECT_EQ(page.wait("document.getElementById('counts').textContent.includes('45 online') && "
                        "document.getElementById('counts').textContent")
                  .toString(),
              "50 kiosks, 45 online, 5 offline");

    // The filter shows the offline ones alone, then the ones with errors.
    page.select("#filter", "offline");
    page.wait(tilesWhere("!t.classList.contains('hidden')") + " === 5");
    page.select("#filter", "errors");
    // The three are k46 to k48, whose status reports a movie not shown and a printer out of paper.
    // The offline kiosks do not count as errors here.
    page.wait(tilesWhere("!t.classList.contains('hidden')") + " === 3");
    page.select("#filter", "all");
    page.wait(tilesWhere("!t.classList.contains('hidden')") + " === 50");

    // A deployment to a kiosk that is away waits for it; one that is online is asked at once.
    const fs::path movie = fs::path(KIOSK_BUILD_FOLDER) / "dashboard-test" / "ORtown.swf";
    fs::create_directories(movie.parent_path());
    writePackage(movie, {{"index.html", "<!doctype html><p>new town</p>"}});
    // Ticks the tile's own checkbox. The deployment goes to the ticked kiosks, here one killed and
    // one online.
    page.eval(tile("k41") + ".querySelector('input').click()");
    page.eval(tile("k1") + ".querySelector('input').click()");
    page.file("#movie", movie.string());
    page.click("#deploy");
    EXPECT_TRUE(page.wait(textOf("k41", ".progress"))
                    .toString()
                    .endsWith("pending until the kiosk is back"));
    EXPECT_TRUE(page.wait(textOf("k1", ".progress")).toString().endsWith("waiting for the kiosk"));
    // k2 was not ticked. It is read after the other two have shown their progress, so a deployment
    // sent to it by mistake would have had time to show.
    EXPECT_EQ(page.eval(textOf("k2", ".progress")).toString(), "");
    page.click("#select-none");

    // Kept for a look: the build folder's dashboard-test/fleet.png.
    fs::create_directories(fs::path(KIOSK_BUILD_FOLDER) / "dashboard-test");
    page.screenshot(std::string(KIOSK_BUILD_FOLDER) + "/dashboard-test/fleet.png", 1400, 900);
    EXPECT_EQ(page.errors().size(), 0) << QJsonDocument(page.errors()).toJson().toStdString();
}

TEST(Dashboard, HostileRetainedStatusesShowAsTextAndBreakNothing) {
    // Eight accounts for the cases and k9 for a well-behaved kiosk.
    Fleet fleet(9);
    const std::string markup = "<img src=x onerror='window.hacked=1'>";
    const std::string script = "<script>window.hacked=1</script>";
    // The size in the second case is the whole payload: 66360 characters plus the 12 of the JSON
    // around them make 66372 bytes. In the last case the two invalid bytes each show as a
    // replacement character.
    const struct Case {
        const char* what;
        std::string status;
        std::string shown; // in the tile's text
    } cases[] = {
        // The broker drops it for the page (its maximum packet size): no tile, or an empty one.
        {"huge", "{\"movie\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}", ""},
        {"over the page's limit", "{\"movie\":\"" + std::string(66360, 'x') + "\"}",
         "status too large (66372 bytes)"},
        {"not JSON", markup + script, "status is not JSON"},
        {"not an object", "[1,2,3]", "status is not a JSON object"},
        {"markup in fields",
         R"({"movie":")" + markup + R"(","serial":")" + script + R"(","showing":{"file":")" +
             markup + R"(","copy":"deployed","sha256":")" + script + "\"}}",
         "serial " + script},
        {"wrong types", R"({"showing":"yes","receipts":[1,2],"seen":{"a":1},"printer":null})",
         "printer null"},
        {"a long field", R"({"serial":")" + std::string(50000, 'y') + "\"}",
         "serial " + std::string(160, 'y') + "\u2026"},
        {"bad UTF-8", "{\"serial\":\"\xff\xfe<b>\"}", "serial \uFFFD\uFFFD<b>"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = "k" + std::to_string(i + 1);
        // Logs in with the kiosk's own account, since the status goes to that kiosk's topic. The
        // probe ends with the loop pass, but the retained message stays with the broker.
        MqttProbe kiosk(fleet.broker.port(), id, kioskPassword, {});
        ASSERT_TRUE(kiosk.waitConnected());
        ASSERT_TRUE(kiosk.publish("orivance/kiosks/" + id + "/status", cases[i].status, true));
    }
    SimulatedFleet plain(KIOSK_SIMULATED_FLEET, fleet.kiosks(9, 1));
    ASSERT_TRUE(plain.waitConnected(patience));

    auto& page = fleet.dashboard;
    // k9 publishes after the hostile statuses, so its tile going online shows that the page still
    // takes statuses in.
    page.wait(textOf("k9", ".state") + " === 'online'");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string id = "k" + std::to_string(i + 1);
        // The huge status may leave no text at all, and wait() on an empty text would run until it
        // throws, so that case is read once as it stands.
        const QString text = cases[i].shown.empty() ? page.eval(textOf(id)).toString()
                                                    : page.wait(textOf(id)).toString();
        EXPECT_TRUE(text.contains(QString::fromStdString(cases[i].shown))) << text.toStdString();
        // Bounds the tile even for the field of 50000 characters, which is cut to 160 and an
        // ellipsis.
        EXPECT_LT(text.size(), 1500);
    }
    // No markup from a status made an element, nothing ran, and the page still works.
    EXPECT_EQ(page.eval("document.querySelectorAll('#tiles img:not([hidden]), #tiles script, "
                        "#tiles b').length")
                  .toInt(),
              0);
    EXPECT_TRUE(page.eval("typeof window.hacked === 'undefined'").toBool());
    // The huge status is checked here: whether or not k1 has a tile, none of its filler may
    // appear.
    EXPECT_FALSE(page.eval(textOf("k1")).toString().contains("xxx"));
    // Eight and not nine, because k1 may have no tile.
    EXPECT_GE(page.eval("document.querySelectorAll('.tile').length").toInt(), 8);
    EXPECT_EQ(page.errors().size(), 0) << QJsonDocument(page.errors()).toJson().toStdString();
}

// A town movie that says which it is at every load.
std::string townPage(const std::string& marker) {
    // A load is followed by the musiccode variable, and the page answers it with a "shown" command
    // carrying the marker. Different markers also make the program's and the deployed package
    // differ in content.
    return R"(<!doctype html><script>
      window.addEventListener('kiosk-variable', (e) => {
        if (e.detail.name === 'musiccode') kiosk.fscommand('shown', ')" +
           marker + R"(');
      });
    </script>)";
}

// One real kiosk, "k1", with simulated devices and its own program folder, on the broker.
struct RealKiosk {
    // The folder comes first because the other paths lie in it, and it goes last, after the
    // process that uses it.
    TempFolder folder;
    LinkedPty com1{folder.path() / "com1"};
    fs::path program = folder.path() / "program";
    QProcess process;

    explicit RealKiosk(const PrivateMosquitto& broker) {
        // One byte for each of the 65536 port addresses. The sensor's port holds 143, the
        // visitor's value, so the kiosk stays with the town movie and no attract movie comes
        // between. The cast is needed because 143 does not fit a signed char.
        std::string ports(65536, '\0');
        ports[0x8048] = static_cast<char>(143);
        folder.write("ports", ports);
        const fs::path password = folder.write("password", kioskPassword + "\n");
        fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
        // The kiosk runs from a program folder of its own, so the town movie can be the test's
        // package while the built program folder stays untouched.
        fs::create_directories(program);
        fs::copy_file(fs::path(KIOSK_PROGRAM_FOLDER) / "orivance-kiosk",
                      program / "orivance-kiosk");
        fs::copy_file(fs::path(KIOSK_PROGRAM_FOLDER) / "barcodeimage.bmp",
                      program / "barcodeimage.bmp");
        writePackage(program / "ORtown.swf", {{"index.html", townPage("program")}});
        const auto path = [&](const char* name) { return (folder.path() / name).string(); };
        // The movies folder is separate from the program folder. Deployed copies land there, and
        // the program's own copy remains for a rollback to fall back on.
        folder.write("kiosk.conf",
                     "[serial]\nCOM1=" + com1.path() + "\n[ports]\ndevice=" + path("ports") +
                         "\n[printer]\noutput=pdf:" + path("receipts") + "\n[diagnostics]\ntrace=" +
                         path("trace.jsonl") + "\n[fleet]\nbroker=" + broker.url() +
                         "\nid=k1\nusername=k1\npassword_file=" + password.string() +
                         "\nmovies=" + path("movies") + "\n");
        // Comes last, once the program, its movie, the password and the configuration are in
        // place.
        startKiosk(process, program, folder.path() / "kiosk.conf");
    }
    ~RealKiosk() {
        // Asks the process to end and gives it time to do so, while the folder and the serial line
        // it uses still exist.
        process.terminate();
        process.waitForFinished(static_cast<int>(patience.count()));
    }
};

TEST(Dashboard, ADeploymentAndARollbackFromThePageReachARealKiosk) {
    // Declared before the kiosk, which takes the broker's address, and so destroyed after it.
    Fleet fleet(1);
    RealKiosk kiosk(fleet.broker);
    auto& page = fleet.dashboard;
    page.wait(textOf("k1", ".state") + " === 'online'");
    // Pins down the starting point: the later change to the deployed copy then has to come from
    // the deployment.
    page.wait(textOf("k1", ".showing") + ".includes('program copy')");

    const fs::path movie = kiosk.folder.path() / "upload" / "ORtown.swf";
    fs::create_directories(movie.parent_path());
    writePackage(movie, {{"index.html", townPage("deployed")}});
    page.send({{"do", "eval"},
               {"js", QString::fromStdString(tile("k1") + ".querySelector('input').click()")}});
    page.file("#movie", movie.string());
    page.click("#deploy");
    // The progress passes through other texts first. The expression stays false until the kiosk
    // has taken the movie, then yields the text for the check below.
    const QString took = page.wait(textOf("k1", ".progress") + ".startsWith('took it') && " +
                                   textOf("k1", ".progress"))
                             .toString();
    EXPECT_TRUE(took.contains("deployed copy")) << took.toStdString();
    page.wait(textOf("k1", ".showing") + ".includes('deployed copy')");
    // The kiosk's stored movie must match the uploaded package byte for byte.
    EXPECT_EQ(kiosk.folder.read("movies/ORtown.swf"), kiosk.folder.read("upload/ORtown.swf"));

    page.select("#rollback-movie", "ORtown.swf");
    page.click("#rollback");
    // Right after the click the tile may still show "took it" from the deployment. Asking for the
    // program copy as well keeps that old text from ending the wait.
    const QString back = page.wait(textOf("k1", ".progress") + ".startsWith('took it') && " +
                                   textOf("k1", ".progress") + ".includes('program copy') && " +
                                   textOf("k1", ".progress"))
                             .toString();
    EXPECT_EQ(back.toStdString(), "took it: showing ORtown.swf (program copy)");

    // A screenshot on a click: the kiosk's PNG in the tile.
    page.send({{"do", "eval"},
               {"js", QString::fromStdString(tile("k1") + ".querySelector('button').click()")}});
    // The width is undefined while the image is hidden and 0 until it has loaded, both falsy, so
    // the wait ends with a picture the browser could decode.
    EXPECT_GT(page.wait(tile("k1") + ".querySelector('img:not([hidden])')?.naturalWidth").toInt(),
              0);
    EXPECT_EQ(page.errors().size(), 0) << QJsonDocument(page.errors()).toJson().toStdString();
}

} // namespace

} // namespace orivance
