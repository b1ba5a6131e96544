// The fleet link of the whole program against a real Mosquitto of the test's own, with the
// documented password and ACL set-up: status, last will, events, deployments, a broker that goes
// away and comes back, and what a kiosk account may not do.

#include "adapters/core/FileDescriptor.h"
#include "testkit/Loopback.h"
#include "testkit/PackageWriter.h"
#include "testkit/Patience.h"
#include "testkit/Pty.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/KioskProcess.h"
#include "tests/adapters/support/MqttProbe.h"
#include "tests/adapters/support/PrivateMosquitto.h"
#include "tools/DemoCards.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace orivance {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture below copies orivance-kiosk and barcodeimage.bmp out of this folder, while
// orivance-fleet and orivance-snapshot are run from it in place. All four must have been built
// before these tests run.
const fs::path builtProgramFolder = KIOSK_PROGRAM_FOLDER;

// A town movie that says which it is at every load (the kiosk hands each load the music code)
// and prints receipt 1 for every code the kiosk hands it.
std::string townPage(const std::string& marker) {
    // The 'shown' command is raised by the handler, not by the script as it loads, so seeing it in
    // the trace proves that the page is listening too. The tests wait for it before they write a
    // code to the serial line. The marker goes into a quoted script string and into a file name
    // and a regex elsewhere, so keep it to plain letters and hyphens.
    return R"(<!doctype html><script>
      window.addEventListener('kiosk-variable', (e) => {
        if (e.detail.name === 'musiccode') kiosk.fscommand('shown', ')" +
           marker + R"(');
        if (e.detail.name === 'receive') kiosk.fscommand('printcode', '1');
      });
    </script>)";
}

// Writes the package to disk, since writePackage makes files, and reads it back in binary as the
// bytes to publish. The marker is part of the file name, so packages with different markers can
// lie side by side in one folder.
std::string packageBytes(const TempFolder& folder, const std::string& marker) {
    const fs::path file = folder.path() / ("package-" + marker);
    writePackage(file, {{"index.html", townPage(marker)}});
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Lower-case hexadecimal, 64 characters, the form in which the kiosk reports a movie's hash and in
// which a movie's topic is named. The length is passed explicitly, so zero bytes in a package are
// hashed like the others.
std::string sha256(const std::string& content) {
    return QCryptographicHash::hash(QByteArrayView(content.data(), qsizetype(content.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The account name is also the kiosk's id: FleetKiosk looks its password up here with at(), so an
// id that is not listed throws while the fixture is being built. The broker is given the same map,
// which keeps both sides in step.
const std::map<std::string, std::string> accounts{
    {"k1", "k1-secret"}, {"k2", "k2-secret"}, {"k3", "k3-secret"}, {"operator", "operator-secret"}};

// One kiosk ("k1" unless told) with simulated devices, its own program folder (town movie
// "program") and the fleet link to the test's broker (or another of its listeners).
struct FleetKiosk {
    // Only a reference, so the broker must outlive the kiosk. The tests declare the broker first,
    // and it is therefore destroyed last.
    PrivateMosquitto& broker;
    // Declared before the devices and paths below, which are built from it. Members are destroyed
    // in reverse order, so the folder outlasts the process and the serial links inside it.
    TempFolder folder;
    LinkedPty com1{folder.path() / "com1"};
    LinkedPty msr{folder.path() / "msr1"};
    fs::path program = folder.path() / "program";
    // Not created here. The tests that refuse a deployment or roll one back check that no movie is
    // left in it.
    fs::path movies = folder.path() / "movies";
    QProcess process;

    // An empty url means the broker's own plain listener. The text in moreFleet is put at the very
    // end of the configuration, inside [fleet], so it must be whole "key=value" lines, each with
    // its line end.
    explicit FleetKiosk(PrivateMosquitto& broker_, const std::string& id = "k1",
                        const std::string& url = "", const std::string& moreFleet = "")
        : broker(broker_) {
        // The port device is simulated by a plain file in which the offset is the port number:
        // byte 0x8048 is the sensor. It holds 143, the value for a visitor being there, before the
        // kiosk first reads it; setSensor changes that same byte later.
        std::string ports(65536, '\0');
        ports[0x8048] = static_cast<char>(143);
        folder.write("ports", ports);
        fs::create_directories(folder.path() / "receipts");
        const fs::path password = folder.write("password", accounts.at(id) + "\n");
        // Without a further option, permissions() replaces the mode instead of adding to it, so
        // the file ends up readable and writable by its owner alone, whatever mode it was created
        // with.
        fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(program);
        // The kiosk runs from a copy so that a test can overwrite or remove the ORtown.swf beside
        // it without touching the build or another test. Copying keeps the file's mode, so the
        // program stays executable.
        fs::copy_file(builtProgramFolder / "orivance-kiosk", program / "orivance-kiosk");
        fs::copy_file(builtProgramFolder / "barcodeimage.bmp", program / "barcodeimage.bmp");
        // A test that needs another town movie writes its own over this one after the constructor
        // and before start().
        writePackage(program / "ORtown.swf", {{"index.html", townPage("program")}});
        // The [fleet] section must stay last, because moreFleet is appended to it. The test that
        // turns the trace off looks for the exact text "trace=" followed by the path, so that
        // line's form matters as well.
        folder.write("kiosk.conf",
                     "[serial]\nCOM1=" + com1.path() + "\n[msr]\nMSR1=serial:" + msr.path() +
                         "\n[ports]\ndevice=" + path("ports") + "\n[printer]\noutput=pdf:" +
                         path("receipts") + "\n[diagnostics]\ntrace=" + path("trace.jsonl") +
                         "\n[fleet]\nbroker=" + (url.empty() ? broker.url() : url) + "\nid=" + id +
                         "\nusername=" + id + "\npassword_file=" + password.string() +
                         "\nmovies=" + movies.string() + "\n" + moreFleet);
    }
    // A failed ASSERT leaves the test early, without stop(). The kiosk is then ended here, while
    // the broker and the folder it uses still exist.
    ~FleetKiosk() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(static_cast<int>(patience.count()));
        }
    }

    std::string path(const std::string& name) const { return (folder.path() / name).string(); }
    // Reads the whole file anew at each call. Tests take its size as a mark and later search from
    // there, even over a restart of the kiosk, which works as long as the file is only ever
    // appended to.
    std::string trace() const { return folder.read("trace.jsonl"); }

    // By default the kiosk's log goes straight to the test's own error output. A test that wants
    // to read the log afterwards must pass SeparateChannels, or there is nothing left for it to
    // read.
    void start(QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
        startKiosk(process, program, folder.path() / "kiosk.conf", channels);
    }
    // An ASSERT inside a helper returns from the helper only: the test is marked as failed but
    // goes on after the call. Once the process has finished, its log can be read to the end.
    void stop() {
        process.terminate();
        ASSERT_TRUE(process.waitForFinished(static_cast<int>(patience.count())));
    }

    // Waits until the trace, from `from` on, matches; false after twenty seconds.
    bool waitForTrace(const std::regex& pattern, size_t from = 0) const {
        // The trace is looked at before the clock is, so a match that is already there is found
        // even if the machine was slow to get here.
        QElapsedTimer elapsed;
        elapsed.start();
        while (true) {
            const std::string text = trace();
            // The size is compared first because substr throws when its start lies beyond the end
            // of the text. When both are equal nothing new has been written yet, and the search is
            // skipped.
            if (text.size() > from && std::regex_search(text.substr(from), pattern))
                return true;
            // The timer counts milliseconds, and so does patience here.
            if (elapsed.elapsed() > patience.count())
                return false;
            QThread::msleep(20);
        }
    }

    void setSensor(int value) const {
        // Opened for reading and writing together, because opening for writing alone would cut the
        // file to nothing, and the kiosk could read the port at that moment. The byte reaches the
        // file when the stream closes at the end of the function.
        std::fstream ports(path("ports"), std::ios::in | std::ios::out | std::ios::binary);
        ports.seekp(0x8048);
        ports.put(static_cast<char>(value));
    }

    // The visitor leaves and another comes: the town movie is loaded again. True when it shows
    // the movie with this marker.
    bool reloadTownShows(const std::string& marker) const {
        // Marked before the sensor changes, so that a 'shown' from an earlier load with the same
        // marker cannot be taken for this one.
        const size_t from = trace().size();
        // The kiosk must have read 175 before 143 is put back. Written one right after the other,
        // both changes could fall between two reads, the visitor would never seem to leave, and
        // the movie would not be loaded again.
        setSensor(175);
        if (!waitForTrace(std::regex(R"("op":"read","value":175)"), from))
            return false;
        setSensor(143);
        return waitForTrace(std::regex(R"("command":"shown","args":")" + marker + "\""), from);
    }

    size_t receipts() const {
        // Counts whatever entries the folder holds, one for each receipt printed. The constructor
        // creates the folder, since iterating over a missing one throws.
        const auto files = fs::directory_iterator(folder.path() / "receipts");
        return static_cast<size_t>(std::distance(fs::begin(files), fs::end(files)));
    }
};

// Fixed to k1, so in tests with several kiosks the statuses of the others do not match.
bool isStatus(const MqttProbe::Message& message) {
    return message.topic == "orivance/kiosks/k1/status";
}

// k1's presence: "true" or "false".
auto isOnline(const std::string& presence) {
    // The wanted value is captured by copy, because the predicate outlives the argument it was
    // made from.
    return [presence](const MqttProbe::Message& message) {
        return message.topic == "orivance/kiosks/k1/online" && message.payload == presence;
    };
}

auto eventOfType(const std::string& type) {
    // The topic is checked first, so payloads of other topics, such as the bare word on the
    // presence topic, are not looked into as events. A message without a type gives an empty
    // string and does not match.
    return [type](const MqttProbe::Message& message) {
        return message.topic == "orivance/kiosks/k1/events" &&
               message.json()["type"].toString().toStdString() == type;
    };
}

// The plus sign in a topic filter stands for exactly one level, here the kiosk's id, so one probe
// hears all kiosks. Screenshots, deployments and wishes are not subscribed to, so a test that is
// about them needs another probe.
MqttProbe operatorProbe(const PrivateMosquitto& broker) {
    return MqttProbe(
        broker.port(), "operator", "operator-secret",
        {"orivance/kiosks/+/status", "orivance/kiosks/+/online", "orivance/kiosks/+/events"});
}

TEST(Fleet, PresenceIsOnlineAndTheLastWillSaysOfflineWhileTheStatusKeepsItsContent) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    // Connected before the kiosk starts, so that it hears the status and the presence as they are
    // published rather than as retained copies.
    MqttProbe watcher(broker.port(), "operator", "operator-secret",
                      {"orivance/kiosks/+/status", "orivance/kiosks/+/online"});
    ASSERT_TRUE(watcher.waitConnected());
    kiosk.start();
    const auto online = watcher.waitFor(isOnline("true"));
    ASSERT_TRUE(online);
    // The birth comes after the status, so whoever sees the kiosk online finds its status.
    const auto status = watcher.waitFor([](const auto& m) { return isStatus(m); });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->json()["movie"].toString(), "ORtown.swf");
    EXPECT_TRUE(status->json()["receipts"].isObject());
    EXPECT_FALSE(status->json()["started"].toString().isEmpty());
    // A last will is one fixed message handed over on connecting, so on the status topic it would
    // replace the content. That is why presence has a topic of its own and the status must not
    // carry a state.
    EXPECT_FALSE(status->json().contains("state")) << status->payload;
    // The first status may be sent before the town movie has loaded, so this waits for one that
    // already names what is showing.
    const auto shown = watcher.waitFor([](const auto& m) {
        return isStatus(m) && m.json()["showing"].toObject()["file"].toString() == "ORtown.swf";
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->json()["showing"].toObject(),
              (QJsonObject{{"file", "ORtown.swf"}, {"copy", "program"}}));
    EXPECT_TRUE(QDateTime::fromString(shown->json()["seen"].toString(), Qt::ISODate).isValid())
        << shown->payload;

    // A newcomer gets the retained status and presence.
    MqttProbe late(broker.port(), "operator", "operator-secret",
                   {"orivance/kiosks/k1/status", "orivance/kiosks/k1/online"});
    // A broker sets the retained flag on a stored message it sends for a new subscription, not on
    // one it passes on live. Checking the flag therefore takes a probe that connects only now; the
    // watcher above would not do.
    ASSERT_TRUE(late.waitFor([](const auto& m) { return m.retained && isOnline("true")(m); }));

    // The mark makes the wait below look only at messages that arrive after the kill. The kill
    // gives the kiosk no chance to sign off, so the "false" can come only from the last will that
    // the broker holds.
    const size_t before = watcher.count();
    kiosk.process.kill();
    kiosk.process.waitForFinished();
    ASSERT_TRUE(watcher.waitFor(isOnline("false"), patience, before));
    // What the kiosk last said stays: when it changed, when it was seen, what it showed.
    MqttProbe after(broker.port(), "operator", "operator-secret",
                    {"orivance/kiosks/k1/status", "orivance/kiosks/k1/online"});
    // Read through a fresh connection again, which shows that the broker still stores the status
    // after the will was published, and that the will went to the presence topic alone.
    const auto kept = after.waitFor([](const auto& m) { return m.retained && isStatus(m); });
    ASSERT_TRUE(kept);
    for (const char* key : {"movie", "showing", "deployed", "changed", "seen", "receipts"})
        EXPECT_TRUE(kept->json().contains(key)) << key << " in " << kept->payload;
    EXPECT_EQ(kept->json()["showing"].toObject()["file"].toString(), "ORtown.swf");
    ASSERT_TRUE(after.waitFor([](const auto& m) { return m.retained && isOnline("false")(m); }));
}

TEST(Fleet, ReceiptSerialAndCardEventsCarryNoCardData) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    MqttProbe watcher = operatorProbe(broker);
    ASSERT_TRUE(watcher.waitConnected());
    kiosk.start();
    // The page prints only on an event it is listening for, so a code written before this point
    // could be lost.
    ASSERT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"program")")));

    // One code gives two events: "serial" for the code itself and "receipt" for the receipt the
    // page asks for on hearing it.
    kiosk.com1.write("11");
    const auto receipt = watcher.waitFor(eventOfType("receipt"));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->json()["code"].toString(), "1");
    EXPECT_TRUE(receipt->json()["ok"].toBool());
    const auto serial = watcher.waitFor(eventOfType("serial"));
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->json()["code"].toString(), "11");

    kiosk.msr.write(std::string(DemoCards::card1Swipe) + "\r");
    const auto first = watcher.waitFor(eventOfType("card"));
    ASSERT_TRUE(first);
    // The whole object is compared, so one further field in a card event fails the test. The time
    // cannot be foreseen and is copied from the event itself, which leaves only its presence open.
    EXPECT_EQ(first->json(),
              (QJsonObject{{"type", "card"}, {"accepted", true}, {"time", first->json()["time"]}}));
    // Without this mark the wait for the second card would be met by the first card's event, which
    // is still in the list.
    const size_t afterFirst = watcher.count();
    kiosk.msr.write(std::string(DemoCards::card2Swipe) + "\r");
    const auto second = watcher.waitFor(eventOfType("card"), patience, afterFirst);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->json()["accepted"].toBool());
    // The status counts the receipts (it is held back to one a second).
    ASSERT_TRUE(watcher.waitFor([](const auto& m) {
        // Two at least: the serial code had the page print one receipt, and the accepted card
        // reaches the page as "receive" as well and prints another.
        return isStatus(m) && m.json()["receipts"].toObject()["1"].toInt() >= 2;
    }));

    // Goes over everything the probe has heard, statuses and presence included, so that card data
    // is caught in a field where nobody expected it. Upper case makes the search blind to the case
    // of the letters.
    for (const auto& message : watcher.messages()) {
        QString text = QString::fromStdString(message.payload).toUpper();
        for (const char* secret : {DemoCards::card1Account, DemoCards::card2Account, "MARSH",
                                   "JOEL", "FINCH", "NORA", "4012", "5500", "=2912"})
            EXPECT_FALSE(text.contains(secret)) << message.payload;
    }
}

// The fleet hears the kiosk's events, not its trace: with the trace off it publishes the same.
TEST(Fleet, WithTheTraceOffTheFleetHearsTheSameKiosk) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    std::string conf = kiosk.folder.read("kiosk.conf");
    const std::string traced = "trace=" + kiosk.path("trace.jsonl");
    // Done before the kiosk starts, as the file is read at the start. If the fixture ever wrote
    // this line differently, find would give npos and replace would throw, so the test cannot go
    // on with the trace still on.
    conf.replace(conf.find(traced), traced.size(), "trace=");
    kiosk.folder.write("kiosk.conf", conf);
    MqttProbe watcher = operatorProbe(broker);
    ASSERT_TRUE(watcher.waitConnected());
    kiosk.start();
    // With no trace to wait for, readiness has to be read from the status. One and the same
    // message must show the movie, the open serial line, the armed card reader and the working
    // sensor with a visitor; only then are the devices written to.
    ASSERT_TRUE(watcher.waitFor(
        [](const auto& m) {
            const QJsonObject status = m.json();
            return isStatus(m) && status["movie"].toString() == "ORtown.swf" &&
                   status["serial"].toString() == "open" &&
                   status["card_reader"].toString() == "armed" &&
                   status["sensor"].toString() == "ok" && status["visitor"].toBool();
        },
        60s));

    kiosk.com1.write("11");
    const auto serial = watcher.waitFor(eventOfType("serial"), 60s);
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->json()["code"].toString(), "11");
    const auto receipt = watcher.waitFor(eventOfType("receipt"), 60s);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->json()["code"].toString(), "1");
    kiosk.msr.write(std::string(DemoCards::card1Swipe) + "\r");
    const auto card = watcher.waitFor(eventOfType("card"), 60s);
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->json()["accepted"].toBool());
    // Proves that the trace really was off, and so that the events above did not depend on it.
    EXPECT_FALSE(fs::exists(kiosk.path("trace.jsonl")));
}

// Twenty receipts asked for at once (codes 1 to 5, four times): the spooler prints them while the
// movie has asked for all, and each is counted under its own code. On a loaded machine the spooler
// may fall more than 16 behind and refuse some: those are reported as failed, under their codes.
TEST(Fleet, ABurstOfReceiptsIsCountedUnderTheirOwnCodes) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    // The page asks for codes 1 to 5 in turn: i from 0 to 19 gives i % 5 + 1 = 1, 2, 3, 4, 5, 1
    // and so on, each of them four times.
    writePackage(kiosk.program / "ORtown.swf", {{"index.html", R"(<!doctype html><script>
      window.addEventListener('kiosk-variable', (e) => {
        if (e.detail.name === 'receive')
          for (let i = 0; i < 20; ++i) kiosk.fscommand('printcode', String(i % 5 + 1));
      });
    </script>)"}});
    MqttProbe watcher = operatorProbe(broker);
    ASSERT_TRUE(watcher.waitConnected());
    kiosk.start();
    // No other command first: the page's budget allows bursts of 20.
    ASSERT_TRUE(kiosk.waitForTrace(std::regex(R"("name":"musiccode")")));
    kiosk.com1.write("11");

    std::map<std::string, int> printed, failed;
    QElapsedTimer elapsed;
    elapsed.start();
    // The pause stands where the loop's step would, so the tally is taken first and the pause
    // follows. The loop ends when 20 receipts have ended, well or not, or when patience runs out.
    for (int ended = 0; ended < 20 && elapsed.elapsed() < patience.count(); QThread::msleep(50)) {
        // messages() returns everything heard so far, so each round counts from zero again.
        // Otherwise the receipts of earlier rounds would be added twice.
        printed.clear();
        failed.clear();
        ended = 0;
        for (const auto& message : watcher.messages()) {
            if (!eventOfType("receipt")(message))
                continue;
            // The conditional picks the map, and the code is then counted in the one picked, so a
            // refused receipt still shows under its own code.
            ++(message.json()["ok"].toBool()
                   ? printed
                   : failed)[message.json()["code"].toString().toStdString()];
            ++ended;
        }
    }
    // Built from what the events said, then compared with the status as a whole object. The two
    // ways of counting must agree for each code, and "error" must be there with 0.
    QJsonObject expected{{"error", 0}};
    for (const char* code : {"1", "2", "3", "4", "5"}) {
        // Reading with [] adds a missing code with the value 0, so a code of which nothing was
        // printed is expected in the status as 0 rather than left out.
        EXPECT_EQ(printed[code] + failed[code], 4) << "code " << code;
        expected[code] = printed[code];
    }
    const auto status = watcher.waitFor([&](const MqttProbe::Message& m) {
        return isStatus(m) && m.json()["receipts"].toObject() == expected;
    });
    EXPECT_TRUE(status) << "last status " << watcher.messages().back().payload;
    int all = 0;
    for (const auto& [code, count] : printed)
        all += count;
    // The third witness besides events and status: the files on disk. A receipt reported as failed
    // must not have left one.
    EXPECT_EQ(kiosk.receipts(), static_cast<size_t>(all));
    // One receipt in hand and 16 waiting make 17, so of the 20 no more than three may be refused,
    // however slow the machine is.
    EXPECT_GE(all, 17) << "the spooler takes one and 16 wait";
}

TEST(Fleet, ADeployedMovieIsShownAtTheNextTownLoadAndAfterARestart) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    MqttProbe operatorSide = operatorProbe(broker);
    ASSERT_TRUE(operatorSide.waitConnected());
    kiosk.start();
    // The deployment below is not retained, so the broker passes it on only to a kiosk that is
    // there at that moment. A first status shows that the kiosk has connected.
    ASSERT_TRUE(operatorSide.waitFor([](const auto& m) { return isStatus(m); }));
    ASSERT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"program")")));

    const std::string movie = packageBytes(kiosk.folder, "deployed");
    ASSERT_TRUE(operatorSide.publish("orivance/kiosks/k1/deploy/ORtown.swf", movie));
    const auto answer = operatorSide.waitFor(eventOfType("deploy"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->json()["file"].toString(), "ORtown.swf");
    EXPECT_TRUE(answer->json()["ok"].toBool()) << answer->payload;
    EXPECT_EQ(answer->json()["sha256"].toString().toStdString(), sha256(movie));
    // The program folder keeps its own movie; the deployed one is beside it.
    EXPECT_NE(kiosk.folder.read("program/ORtown.swf"), movie);
    // The stored file is compared byte for byte with what was published, so nothing was changed or
    // cut on the way.
    EXPECT_EQ(kiosk.folder.read("movies/ORtown.swf"), movie);

    EXPECT_TRUE(kiosk.reloadTownShows("deployed")) << kiosk.trace();
    // The hash in the status ties it to this very movie; the file name alone would fit the program
    // folder's copy too.
    const auto withHash = [&](const MqttProbe::Message& m) {
        return isStatus(m) &&
               m.json()["deployed"].toObject()["ORtown.swf"].toString().toStdString() ==
                   sha256(movie);
    };
    EXPECT_TRUE(operatorSide.waitFor(withHash));
    // An orderly end says offline itself, after a last status that keeps its content.
    const size_t beforeStop = operatorSide.count();
    kiosk.stop();
    const auto offline = operatorSide.waitFor(isOnline("false"), patience, beforeStop);
    ASSERT_TRUE(offline);
    const auto last =
        operatorSide.waitFor([](const auto& m) { return isStatus(m); }, patience, beforeStop);
    ASSERT_TRUE(last);
    EXPECT_TRUE(withHash(*last)) << last->payload;
    EXPECT_TRUE(last->json().contains("changed")) << last->payload;
    const size_t from = kiosk.trace().size();
    // The offline message has been seen, and it follows the last status, so no status of the old
    // run can arrive after this mark. The next one belongs to the new run.
    const size_t beforeRestart = operatorSide.count();
    kiosk.start();
    EXPECT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"deployed")"), from));
    // Its first status after the restart names the deployed copy.
    const auto first =
        operatorSide.waitFor([](const auto& m) { return isStatus(m); }, patience, beforeRestart);
    ASSERT_TRUE(first);
    EXPECT_TRUE(withHash(*first)) << first->payload;
}

TEST(Fleet, RefusedDeploymentsChangeNothing) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    MqttProbe operatorSide = operatorProbe(broker);
    ASSERT_TRUE(operatorSide.waitConnected());
    // A retained deployment, which would come again at every reconnection, over later ones.
    ASSERT_TRUE(operatorSide.publish("orivance/kiosks/k1/deploy/ORtown.swf",
                                     packageBytes(kiosk.folder, "retained"), true));
    kiosk.start();
    ASSERT_TRUE(operatorSide.waitFor([](const auto& m) { return isStatus(m); }));
    const auto retained = operatorSide.waitFor(eventOfType("deploy"));
    ASSERT_TRUE(retained);
    EXPECT_FALSE(retained->json()["ok"].toBool());
    EXPECT_EQ(retained->json()["reason"].toString(), "retained deployments are not taken");

    // A fixed seed gives the same 100,000 bytes at each run, so a failure can be repeated.
    std::mt19937 random(14);
    std::string noise(100000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::string oversized = packageBytes(kiosk.folder, "oversized");
    // 64 * 1024 * 1024 + 1 is 67,108,865 bytes, one more than 64 MiB. It begins with the bytes of
    // a real package, so the size is tried and not a file that is noise from its first byte.
    oversized.resize(64 * 1024 * 1024 + 1, '\0');
    const struct {
        const char* what;
        std::string file;
        std::string content;
    } refusals[] = {
        {"random bytes", "ORtown.swf", noise},
        {"over 64 MiB", "ORtown.swf", oversized},
        {"an unknown name", "other.swf", packageBytes(kiosk.folder, "other")},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        // Each refusal needs a mark of its own: the answer to the retained deployment and those of
        // earlier rounds are of the same type and would match at once.
        const size_t from = operatorSide.count();
        ASSERT_TRUE(
            operatorSide.publish("orivance/kiosks/k1/deploy/" + refusal.file, refusal.content));
        const auto answer = operatorSide.waitFor(eventOfType("deploy"), 30s, from);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->json()["file"].toString().toStdString(), refusal.file);
        EXPECT_FALSE(answer->json()["ok"].toBool());
        EXPECT_FALSE(answer->json()["reason"].toString().isEmpty()) << answer->payload;
    }
    // The refusals must leave no trace on disk. The reload afterwards shows that the kiosk still
    // plays the movie it started with.
    EXPECT_FALSE(fs::exists(kiosk.movies / "ORtown.swf"));
    EXPECT_FALSE(fs::exists(kiosk.movies / "other.swf"));
    EXPECT_TRUE(kiosk.reloadTownShows("program")) << kiosk.trace();
}

TEST(Fleet, WithoutTheBrokerTheKioskGoesOnAndReportsWhenItIsBack) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    kiosk.start();
    {
        // This probe lives only within the block, so it has gone before the broker is stopped. The
        // one made after the restart starts with an empty list.
        MqttProbe watcher = operatorProbe(broker);
        ASSERT_TRUE(watcher.waitFor([](const auto& m) { return isStatus(m); }));
        ASSERT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"program")")));
    }
    broker.stop();

    // Meanwhile: a receipt printed and the movie switched, as without a fleet.
    kiosk.com1.write("11");
    QElapsedTimer elapsed;
    elapsed.start();
    // With the broker away no event can be heard, so the receipt is awaited on disk.
    while (kiosk.receipts() < 1 && elapsed.elapsed() < patience.count())
        QThread::msleep(20);
    EXPECT_EQ(kiosk.receipts(), 1u);
    EXPECT_TRUE(kiosk.reloadTownShows("program"));

    broker.start(); // no persistence: the broker has forgotten the retained status
    MqttProbe watcher = operatorProbe(broker);
    ASSERT_TRUE(watcher.waitConnected());
    const auto status = watcher.waitFor([](const auto& m) { return isStatus(m); }, 60s);
    ASSERT_TRUE(status) << "the kiosk did not come back";
    // Exactly one: the receipt was printed during the outage, and the reloaded movie prints
    // nothing by itself. The count therefore came through the outage inside the kiosk.
    EXPECT_EQ(status->json()["receipts"].toObject()["1"].toInt(), 1);
    // The events of the outage follow, in order.
    const auto receipt = watcher.waitFor(eventOfType("receipt"));
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(watcher.waitFor(eventOfType("movie")));

    // And it goes on working with the broker back.
    kiosk.com1.write("12");
    const size_t from = watcher.count();
    EXPECT_TRUE(watcher.waitFor(eventOfType("receipt"), patience, from));
}

TEST(Fleet, WithoutTheBrokerTheNewest1000EventsAreKeptAndTheDropsCounted) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    // The first code on the serial line has this movie print 101 receipts, each with a code of its
    // own, no faster than a page may raise commands.
    writePackage(kiosk.program / "ORtown.swf", {{"index.html", R"(<!doctype html><script>
      let started = false;
      window.addEventListener('kiosk-variable', (e) => {
        if (e.detail.name === 'musiccode') kiosk.fscommand('shown', 'burst');
        if (e.detail.name !== 'receive' || started) return;
        started = true;
        let i = 0;
        const next = setInterval(() => {
          kiosk.fscommand('printcode', String(i));
          if (++i === 101) clearInterval(next);
        }, 150);
      });
    </script>)"}});
    // The movie's 'started' flag lets only the first code begin the burst; without it the thousand
    // codes written later would each start another. At one receipt in 150 ms, the 101 take about
    // 15 seconds.
    kiosk.start();
    {
        MqttProbe watcher = operatorProbe(broker);
        ASSERT_TRUE(watcher.waitFor([](const auto& m) { return isStatus(m); }));
        ASSERT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"burst")")));
        // This event must be out before the broker goes away. Were it still waiting, it would join
        // the events of the outage and the count of dropped ones would no longer be 102.
        ASSERT_TRUE(watcher.waitFor(eventOfType("visitor"))); // the first sensor read
    }
    broker.stop();
    // An event raised before the kiosk has seen the connection close goes out on it and is lost
    // with it; the kiosk sees it within moments.
    QThread::msleep(2000);
    // Counts the occurrences of a record in the trace, reading the file anew at each call. During
    // the outage the trace is the only view of what the kiosk has done.
    const auto count = [&](const char* record) {
        const std::string trace = kiosk.trace();
        size_t found = 0;
        for (size_t at = trace.find(record); at != std::string::npos;
             at = trace.find(record, at + 1))
            ++found;
        return found;
    };
    // Waits until a record has come n times, for a minute at most. The count is taken once more
    // after the loop, so a record that came just as time ran out still counts.
    const auto waitFor = [&](const char* record, size_t n) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (count(record) < n && elapsed.elapsed() < 60000)
            QThread::msleep(5);
        return count(record) >= n;
    };
    // A serial event and 101 receipt events, the oldest; until the kiosk has heard back of every
    // receipt, as its event follows the file.
    kiosk.com1.write("11");
    // All the receipts must have ended before the next codes are written. A receipt event that
    // came late would be among the newest thousand and push a serial event out.
    ASSERT_TRUE(waitFor(R"("op":"job_end")", 101));
    // Then 1,000 serial events, one at a time: 102 too many in all.
    for (size_t i = 1; i <= 1000; ++i) {
        // Each code is awaited before the next is written. The record count is 1 + i because the
        // "11" already gave one: for i = 1 the second record is awaited.
        kiosk.com1.write("12");
        ASSERT_TRUE(waitFor(R"("name":"receive")", 1 + i));
    }

    broker.start();
    MqttProbe watcher = operatorProbe(broker);
    const auto status = watcher.waitFor([](const auto& m) { return isStatus(m); }, 60s);
    ASSERT_TRUE(status);
    // One serial event and 101 receipts, then 1,000 serial events, make 1,102. With 1,000 kept,
    // 102 have been dropped.
    EXPECT_EQ(status->json()["events_dropped"].toInt(), 102);
    std::vector<std::string> kept;
    QElapsedTimer elapsed;
    elapsed.start();
    // The kept events arrive one after another once the kiosk is back. The list is rebuilt from
    // all messages in each round, so that no event is counted twice.
    while (kept.size() < 1000 && elapsed.elapsed() < patience.count()) {
        QThread::msleep(50);
        kept.clear();
        for (const auto& message : watcher.messages()) {
            if (message.topic == "orivance/kiosks/k1/events")
                kept.push_back(message.json()["type"].toString().toStdString() + " " +
                               message.json()["code"].toString().toStdString());
        }
    }
    // The newest thousand: the serial codes, every receipt dropped before them.
    ASSERT_EQ(kept.size(), 1000u);
    // That all thousand are alike proves which ones were dropped: a single "serial 11" or receipt
    // among them would mean that an old event was kept in place of a newer one.
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "serial 12"), 1000);
}

// A site CA and broker certificates signed by it, made with openssl.
struct Certificates {
    // The files are named without a path in the commands, as openssl runs with this folder as its
    // working directory. They go when the object does, so it must outlive the broker that reads
    // them.
    TempFolder folder;

    // A failed check here returns from run only, so the steps after it still run and may fail in
    // their turn; the first message is the one that counts.
    void run(const QStringList& arguments) const {
        QProcess openssl;
        openssl.setWorkingDirectory(QString::fromStdString(folder.path().string()));
        openssl.start("openssl", arguments);
        ASSERT_TRUE(openssl.waitForFinished(30000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    }
    void makeCa(const QString& name) const {
        // One step makes the key and the certificate it signs itself. The key is left without a
        // passphrase, because no one is there to type it.
        run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
             "-keyout", name + ".key", "-out", name + ".crt"});
    }
    // A broker certificate for the subject alternative name given, signed by the CA.
    void makeBroker(const QString& name, const QString& altName) const {
        // First a key and a signing request, then the signature. The alternative name goes in
        // through a file of its own at signing time, since by default openssl does not take
        // extensions over from the request. ca.crt and ca.key must exist already, from
        // makeCa("ca").
        run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=broker", "-keyout",
             name + ".key", "-out", name + ".csr"});
        folder.write(name.toStdString() + ".ext", "subjectAltName=" + altName.toStdString());
        run({"x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".crt"});
    }
    std::string file(const std::string& name) const { return (folder.path() / name).string(); }
    // One block of Mosquitto's configuration, for a further listener with its own certificate. The
    // broker in the test gets two of them besides its plain listener.
    std::string listener(int port, const std::string& name) const {
        return "listener " + std::to_string(port) + " 127.0.0.1\ncertfile " + file(name + ".crt") +
               "\nkeyfile " + file(name + ".key") + "\n";
    }
};

TEST(Fleet, OverTlsTheBrokersCertificateAndNameAreChecked) {
    Certificates certificates;
    certificates.makeCa("ca");
    certificates.makeCa("other-ca");
    // Both broker certificates are signed by the same CA and differ in the name: the first fits
    // the address the kiosks connect to, the second does not.
    certificates.makeBroker("named", "IP:127.0.0.1");
    certificates.makeBroker("misnamed", "DNS:other.example");
    const int tls = freeLoopbackPort();
    const int misnamedTls = freeLoopbackPort();
    PrivateMosquitto broker(accounts, certificates.listener(tls, "named") +
                                          certificates.listener(misnamedTls, "misnamed"));
    // The watcher uses the broker's plain listener, so what it hears does not depend on the
    // certificates under test.
    MqttProbe watcher(broker.port(), "operator", "operator-secret", {"orivance/kiosks/+/status"});
    ASSERT_TRUE(watcher.waitConnected());

    const auto url = [](int port) { return "mqtts://127.0.0.1:" + std::to_string(port); };
    // Each of the two kiosks below differs from this one in a single point, so its failure has a
    // single cause: k2 trusts another CA at the same listener, and k3 trusts the right CA but
    // meets the certificate with the wrong name.
    FleetKiosk good(broker, "k1", url(tls), "ca_file=" + certificates.file("ca.crt") + "\n");
    FleetKiosk wrongCa(broker, "k2", url(tls),
                       "ca_file=" + certificates.file("other-ca.crt") + "\n");
    FleetKiosk wrongName(broker, "k3", url(misnamedTls),
                         "ca_file=" + certificates.file("ca.crt") + "\n");
    good.start();
    // These two keep their logs in the process, as the reasons are read out of them at the end.
    wrongCa.start(QProcess::SeparateChannels);
    wrongName.start(QProcess::SeparateChannels);
    ASSERT_TRUE(watcher.waitFor([](const auto& m) { return isStatus(m); }));
    // The others have tried by now (they started together) and keep trying in vain.
    ASSERT_TRUE(wrongName.waitForTrace(std::regex(R"("command":"shown","args":"program")")));
    QThread::sleep(2);
    for (const auto& message : watcher.messages())
        EXPECT_EQ(message.topic, "orivance/kiosks/k1/status");
    // And their logs say why.
    for (auto [kiosk, why] : {std::pair{&wrongCa, "unable to get local issuer certificate"},
                              std::pair{&wrongName, "IP address mismatch"}}) {
        // The kiosk is ended first, so that its whole log is there to be read.
        kiosk->stop();
        const std::string logged = kiosk->process.readAllStandardError().toStdString();
        EXPECT_NE(logged.find(std::string("no broker (the broker's certificate: ") + why + ")"),
                  std::string::npos)
            << logged;
    }
}

// A broker that accepts every connection (CONNACK) and drops it at once, over and over: the
// kiosk's log says so once, not at every round.
TEST(Fleet, ABrokerThatAcceptsAndDropsInALoopIsLoggedOnce) {
    // The fixture wants a broker, but this one is not the one the kiosk connects to: the url given
    // below leads to the listener made here.
    PrivateMosquitto broker(accounts);
    const int port = freeLoopbackPort();
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    // The thread uses the test's variables by reference, so it must be joined before they go.
    // Nothing between here and the join may leave the test early, as destroying a running thread
    // ends the whole program.
    std::thread dropping([&] {
        while (!done) {
            pollfd waiting{listener.get(), POLLIN, 0};
            // The wait is cut into pieces of 100 ms so that the thread soon notices 'done', even
            // when no kiosk is connecting.
            if (::poll(&waiting, 1, 100) != 1)
                continue;
            // The descriptor closes at the end of each round, and that is the drop the kiosk sees,
            // right after it has been accepted.
            const FileDescriptor client(::accept(listener.get(), nullptr, nullptr));
            char connect[512];
            // The answer must follow the client's CONNECT, so this waits for its first bytes. A
            // connection that closes without sending any is not counted.
            if (::recv(client.get(), connect, sizeof connect, 0) <= 0)
                continue;
            // A CONNACK packet: type 0x20, two more bytes, no flags, and return code 0 for
            // "accepted". It is sent without a signal, because writing to a connection the kiosk
            // has already closed would otherwise kill the test program.
            const char connack[] = {0x20, 0x02, 0x00, 0x00};
            ::send(client.get(), connack, sizeof connack, MSG_NOSIGNAL);
            ++accepted;
        }
    });
    FleetKiosk kiosk(broker, "k1", "mqtt://127.0.0.1:" + std::to_string(port));
    kiosk.start(QProcess::SeparateChannels);
    QElapsedTimer elapsed;
    elapsed.start();
    // Three rounds are enough to tell once from every time: logged at each round, there would be
    // six lines or so instead of two.
    while (accepted < 3 && elapsed.elapsed() < patience.count())
        QThread::msleep(50);
    kiosk.stop();
    done = true;
    dropping.join();
    EXPECT_GE(accepted, 3);
    const std::string logged = kiosk.process.readAllStandardError().toStdString();
    size_t lines = 0;
    for (size_t at = logged.find("fleet: "); at != logged.npos; at = logged.find("fleet: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << "connected once, lost once:\n" << logged;
}

// Runs orivance-fleet with a configuration file; its output and exit code.
std::pair<std::string, int> runFleetTool(const fs::path& config, const QStringList& arguments) {
    // The tool's error output is merged into its normal output, so the tests can look for results
    // and refusals in one text. The call blocks for up to a minute, until the tool has ended.
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QString::fromStdString((builtProgramFolder / "orivance-fleet").string()),
               QStringList{"--config", QString::fromStdString(config.string())} + arguments);
    tool.waitForFinished(60000);
    return {tool.readAll().toStdString(), tool.exitCode()};
}

// The operator's configuration of orivance-fleet, in the kiosk's folder.
fs::path operatorConfig(const FleetKiosk& kiosk) {
    // The password is handed over in a file named in the configuration, so it does not appear
    // among the tool's arguments.
    const fs::path password = kiosk.folder.write("operator.password", "operator-secret\n");
    fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
    return kiosk.folder.write("orivance-fleet.conf",
                              "broker=" + kiosk.broker.url() +
                                  "\nusername=operator\npassword_file=" + password.string() + "\n");
}

TEST(Fleet, TheOperatorsCommandListsKiosksDeploysToThemAndRollsThemBack) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    const fs::path config = operatorConfig(kiosk);
    const fs::path password = kiosk.folder.path() / "operator.password";
    MqttProbe watcher = operatorProbe(broker);
    kiosk.start();
    // The listing below expects "sensor=ok", so the tool is not run before the kiosk has published
    // a status that says so.
    ASSERT_TRUE(watcher.waitFor(
        [](const auto& m) { return isStatus(m) && m.json()["sensor"].toString() == "ok"; }));

    const auto [list, listed] = runFleetTool(config, {"status"});
    EXPECT_EQ(listed, 0) << list;
    // The spaces between columns may vary in number, so the pattern asks for one or more. The row
    // must end with the movie on screen and where its copy came from.
    EXPECT_TRUE(std::regex_search(list, std::regex(R"(\nk1 +online +ORtown\.swf +visitor=yes .*)"
                                                   R"(sensor=ok .* 0 0 0 0 0 0 +20\d\d-.* )"
                                                   R"(ORtown\.swf \(program\)\n)")))
        << list;

    // The file's own name tells the tool which of the kiosk's movies it replaces, so the package
    // must be called ORtown.swf.
    const fs::path movie = kiosk.folder.path() / "ORtown.swf";
    writePackage(movie, {{"index.html", townPage("by-tool")}});
    const auto [deployed, ok] = runFleetTool(config, {"deploy", "all", movie.c_str()});
    EXPECT_EQ(ok, 0) << deployed;
    EXPECT_NE(deployed.find("k1: ok"), std::string::npos) << deployed;
    EXPECT_TRUE(kiosk.reloadTownShows("by-tool"));
    const std::string hash = sha256(kiosk.folder.read("ORtown.swf"));
    ASSERT_TRUE(watcher.waitFor([&](const auto& m) {
        return m.json()["deployed"].toObject()["ORtown.swf"].toString().toStdString() == hash;
    }));
    const auto [relisted, relistedCode] = runFleetTool(config, {"status"});
    // The listing shows the first 12 of the hash's 64 digits.
    EXPECT_NE(relisted.find("ORtown.swf=" + hash.substr(0, 12)), std::string::npos) << relisted;
    EXPECT_NE(relisted.find("ORtown.swf (deployed)"), std::string::npos) << relisted;

    fs::remove(movie);
    // The same name with content that is no movie: the name passes and the kiosk refuses the file,
    // which gives exit code 1.
    kiosk.folder.write("ORtown.swf", "not a movie");
    const auto [refused, failed] = runFleetTool(config, {"deploy", "k1", movie.c_str()});
    EXPECT_EQ(failed, 1) << refused;
    EXPECT_NE(refused.find("k1: refused: "), std::string::npos) << refused;
    // A file whose name is no movie of the kiosk gives exit code 2, as a wrong command does, which
    // sets it apart from a refusal by the kiosk.
    const auto [misnamed, usage] = runFleetTool(config, {"deploy", "k1", password.c_str()});
    EXPECT_EQ(usage, 2) << misnamed;

    // Back to the program folder's movies, both, and the answer says what is shown now.
    const size_t from = kiosk.trace().size();
    // Without a movie's name the rollback covers both movies, so an answer for each is expected
    // below, even though only ORtown.swf had been deployed.
    const auto [rolled, rolledBack] = runFleetTool(config, {"rollback", "k1"});
    EXPECT_EQ(rolledBack, 0) << rolled;
    EXPECT_NE(rolled.find("k1: ORtown.swf: ok, showing ORtown.swf (program)\n"), std::string::npos)
        << rolled;
    EXPECT_NE(rolled.find("k1: intro.swf: ok, showing ORtown.swf (program)\n"), std::string::npos)
        << rolled;
    // The sensor is not touched here, so the kiosk must load the program folder's movie by itself
    // after the rollback, without waiting for the next visitor.
    EXPECT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"program")"), from));
    EXPECT_FALSE(fs::exists(kiosk.movies / "ORtown.swf"));
    const auto [unknown, unknownCode] = runFleetTool(config, {"rollback", "k1", "other.swf"});
    EXPECT_EQ(unknownCode, 2) << unknown;
}

// Narrows a condition on the content to k1's status messages, so that the condition never sees an
// event or a presence message.
auto statusWhere(const std::function<bool(const QJsonObject&)>& holds) {
    return [holds](const MqttProbe::Message& m) { return isStatus(m) && holds(m.json()); };
}

QJsonObject showingOf(const QJsonObject& status) { return status["showing"].toObject(); }

TEST(Fleet, ShowingTellsWhatIsOnScreenWhateverBecameOfTheDeployedFile) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    MqttProbe operatorSide = operatorProbe(broker);
    ASSERT_TRUE(operatorSide.waitConnected());
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"program")")));
    const std::string movie = packageBytes(kiosk.folder, "deployed");
    ASSERT_TRUE(operatorSide.publish("orivance/kiosks/k1/deploy/ORtown.swf", movie));
    ASSERT_TRUE(operatorSide.waitFor(eventOfType("deploy")));

    ASSERT_TRUE(kiosk.reloadTownShows("deployed")) << kiosk.trace();
    // The object is compared as a whole, so a "reason" beside the three fields would fail the
    // test: there is none to give while the deployed copy plays.
    EXPECT_TRUE(operatorSide.waitFor(statusWhere([&](const QJsonObject& status) {
        return showingOf(status) == QJsonObject{{"file", "ORtown.swf"},
                                                {"copy", "deployed"},
                                                {"sha256", QString::fromStdString(sha256(movie))}};
    })));

    // Damaged on disk after it came: the program folder's copy is shown, and why.
    const std::string damaged = "damaged by hand";
    kiosk.folder.write("movies/ORtown.swf", damaged);
    // The program folder's copy was on screen at the start as well, so without a new mark that
    // older status could be taken for the fallback.
    size_t from = operatorSide.count();
    ASSERT_TRUE(kiosk.reloadTownShows("program")) << kiosk.trace();
    const auto fellBack = operatorSide.waitFor(
        statusWhere([&](const QJsonObject& status) {
            // The hash expected is that of the damaged bytes: the status tells what lies on disk
            // now, not what once was deployed.
            return showingOf(status)["copy"] == "program" &&
                   status["deployed"].toObject()["ORtown.swf"].toString().toStdString() ==
                       sha256(damaged);
        }),
        patience, from);
    ASSERT_TRUE(fellBack);
    EXPECT_TRUE(showingOf(fellBack->json())["reason"].toString().startsWith("the deployed copy: "))
        << fellBack->payload;

    // Removed by hand: no longer stored, and the program folder's copy shown without a fault.
    fs::remove(kiosk.movies / "ORtown.swf");
    from = operatorSide.count();
    ASSERT_TRUE(kiosk.reloadTownShows("program")) << kiosk.trace();
    EXPECT_TRUE(operatorSide.waitFor(
        statusWhere([](const QJsonObject& status) {
            // An exact comparison again: with the file simply gone there must be neither a hash
            // nor a reason, unlike with the damaged file above.
            return status["deployed"].toObject().isEmpty() &&
                   showingOf(status) == QJsonObject{{"file", "ORtown.swf"}, {"copy", "program"}};
        }),
        patience, from));

    // And with the program folder's copy gone too, nothing is shown, and why.
    fs::remove(kiosk.program / "ORtown.swf");
    from = operatorSide.count();
    const size_t traced = kiosk.trace().size();
    // Done by hand and not with reloadTownShows, which waits for a movie to show itself; here none
    // can. The order is the same: 175 must have been read before 143 is written.
    kiosk.setSensor(175);
    ASSERT_TRUE(kiosk.waitForTrace(std::regex(R"("op":"read","value":175)"), traced));
    kiosk.setSensor(143);
    const auto nothing = operatorSide.waitFor(
        statusWhere([](const QJsonObject& status) { return showingOf(status)["copy"] == "none"; }),
        patience, from);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(showingOf(nothing->json())["reason"].toString().isEmpty()) << nothing->payload;
}

TEST(Fleet, AKioskAwayDuringADeploymentIsPendingAndShowsItSoonAfterComingBack) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    const fs::path config = operatorConfig(kiosk);
    MqttProbe watcher = operatorProbe(broker);
    ASSERT_TRUE(watcher.waitConnected());
    kiosk.start();
    ASSERT_TRUE(watcher.waitFor(isOnline("true")));
    ASSERT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"program")")));
    size_t before = watcher.count();
    // Killed, so the broker itself has to notice and publish the last will. The tool is run only
    // after that, as its answer "pending: offline" rests on the presence it finds.
    kiosk.process.kill();
    kiosk.process.waitForFinished();
    ASSERT_TRUE(watcher.waitFor(isOnline("false"), patience, before));

    fs::create_directories(kiosk.folder.path() / "away");
    // The name must be ORtown.swf for the tool to accept it, so the package gets a folder of its
    // own.
    const fs::path movie = kiosk.folder.path() / "away" / "ORtown.swf";
    writePackage(movie, {{"index.html", townPage("while-away")}});
    const auto [deployed, code] = runFleetTool(config, {"deploy", "k1", movie.c_str()});
    // Pending counts as success: the exit code is 0, although the kiosk has not taken the movie
    // yet.
    EXPECT_EQ(code, 0) << deployed;
    EXPECT_TRUE(
        std::regex_search(deployed, std::regex(R"(k1: pending: offline, last seen 20\d\d-)")))
        << deployed;

    before = watcher.count();
    const size_t from = kiosk.trace().size();
    kiosk.start();
    ASSERT_TRUE(watcher.waitFor(isOnline("true"), patience, before));
    QElapsedTimer sinceBack;
    sinceBack.start();
    // The answer is a "desired" event, not the "deploy" event of a direct deployment: the kiosk
    // finds the wish on coming back and works it off then.
    const auto answer = watcher.waitFor(eventOfType("desired"), 60s, before);
    ASSERT_TRUE(answer);
    EXPECT_LT(sinceBack.elapsed(), 60000);
    const std::string hash = sha256(kiosk.folder.read("away/ORtown.swf"));
    EXPECT_TRUE(answer->json()["ok"].toBool()) << answer->payload;
    EXPECT_EQ(showingOf(answer->json())["sha256"].toString().toStdString(), hash)
        << answer->payload;
    // No visitor leaves or arrives in this test, so the kiosk shows the new movie without a change
    // of the sensor.
    EXPECT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"while-away")"), from));
    std::cout << "shown " << sinceBack.elapsed() << " ms after the kiosk was back online\n";
}

// Makes a wish as the broker would hold it. With a hash it asks for the deployed movie of that
// hash; without one it asks for the program folder's copy, which is a rollback. The number orders
// the wishes; JSON numbers are doubles here, so it stays exact up to 2 to the power of 53.
QJsonObject wishFor(int64_t when, const std::string& movie, const std::string& sha256 = "") {
    QJsonObject wish{{"wish", static_cast<double>(when)},
                     {"movie", QString::fromStdString(movie)},
                     {"source", sha256.empty() ? "program" : "deployed"}};
    if (!sha256.empty())
        wish["sha256"] = QString::fromStdString(sha256);
    return wish;
}

std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

TEST(Fleet, NoOldRetainedWishWinsOverANewerOne) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    MqttProbe operatorSide = operatorProbe(broker);
    ASSERT_TRUE(operatorSide.waitConnected());
    const std::string a = packageBytes(kiosk.folder, "wish-a");
    const std::string b = packageBytes(kiosk.folder, "wish-b");
    // The movies are stored before the wishes, each under its hash, so a kiosk that reads a wish
    // can already fetch what it names.
    ASSERT_TRUE(operatorSide.publish("orivance/movies/" + sha256(a), a, true));
    ASSERT_TRUE(operatorSide.publish("orivance/movies/" + sha256(b), b, true));
    // The kiosk's own wish is newer than the fleet's: it is what the kiosk ends up showing.
    ASSERT_TRUE(operatorSide.publish("orivance/kiosks/k1/desired/ORtown.swf",
                                     compact(wishFor(2000, "ORtown.swf", sha256(a))), true));
    ASSERT_TRUE(operatorSide.publish("orivance/fleet/desired/ORtown.swf",
                                     compact(wishFor(1000, "ORtown.swf", sha256(b))), true));
    kiosk.start();
    // The number tells which wish an event answers; the type alone would fit either.
    const auto wishA = [](const MqttProbe::Message& m) {
        return eventOfType("desired")(m) && m.json()["wish"].toInteger() == 2000;
    };
    const auto applied = operatorSide.waitFor(wishA);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->json()["ok"].toBool()) << applied->payload;
    EXPECT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"wish-a")")));

    // After a restart the same retained wishes come again, and neither is applied again.
    kiosk.stop();
    // The event for wish 2000 lies before this mark. Whatever "desired" event comes after it
    // belongs to the restarted kiosk.
    const size_t before = operatorSide.count();
    const size_t from = kiosk.trace().size();
    kiosk.start();
    ASSERT_TRUE(operatorSide.waitFor(isOnline("true"), patience, before));
    EXPECT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"wish-a")"), from));
    // An older wish than the last applied is left; a newer one, made later, is applied.
    ASSERT_TRUE(operatorSide.publish("orivance/kiosks/k1/desired/ORtown.swf",
                                     compact(wishFor(1500, "ORtown.swf")), true));
    ASSERT_TRUE(operatorSide.publish("orivance/fleet/desired/ORtown.swf",
                                     compact(wishFor(3000, "ORtown.swf")), true));
    // The wishes were 2000, then 1500 on the kiosk's topic and 3000 on the fleet's. The later
    // number wins over the more specific topic, and 3000 has no hash, so the program folder's copy
    // comes back.
    const auto rolledBack = operatorSide.waitFor(
        [](const auto& m) {
            return eventOfType("desired")(m) && m.json()["wish"].toInteger() == 3000;
        },
        patience, before);
    ASSERT_TRUE(rolledBack);
    EXPECT_EQ(showingOf(rolledBack->json()),
              (QJsonObject{{"file", "ORtown.swf"}, {"copy", "program"}}))
        << rolledBack->payload;
    EXPECT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"program")"), from));
    const auto messages = operatorSide.messages();
    // Looks at all events since the restart, which covers both claims at once: the retained wishes
    // were not applied again, and 1500, older than the 2000 already applied, was left alone.
    for (size_t i = before; i < messages.size(); ++i) {
        if (eventOfType("desired")(messages[i])) {
            EXPECT_EQ(messages[i].json()["wish"].toInteger(), 3000) << messages[i].payload;
        }
    }
}

// A still page in solid colours, so that two pictures of it can be compared pixel by pixel.
const char* stillPage = R"(<!doctype html><style>
  html, body { margin: 0; height: 100%; background: #204080; overflow: hidden }
  #a { position: absolute; left: 10%; top: 10%; width: 30%; height: 30%; background: #e0c020 }
  #b { position: absolute; left: 55%; top: 50%; width: 35%; height: 40%; background: #c02040 }
  h1 { position: absolute; left: 12%; top: 60%; margin: 0; color: white; font: bold 48px sans-serif }
</style><div id="a"></div><div id="b"></div><h1>Orivance</h1><script>
  window.addEventListener('kiosk-variable', (e) => {
    if (e.detail.name === 'musiccode')
      requestAnimationFrame(() => requestAnimationFrame(() => kiosk.fscommand('shown', 'still')));
  });
</script>)";

// The share of pixels that differ by more than a little in any channel.
double differingShare(const QImage& one, const QImage& other) {
    // Both pictures are brought to one format, so that a difference in how they were stored does
    // not count. The loop runs over the first picture's size, so the caller must make sure that
    // the second has the same.
    const QImage a = one.convertToFormat(QImage::Format_RGB32);
    const QImage b = other.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // A channel may be off by up to 24 of 255 before the pixel counts, which allows for
            // small differences in drawing. One channel beyond that is enough.
            if (std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 ||
                std::abs(qBlue(p) - qBlue(q)) > 24)
                ++differing;
        }
    }
    return double(differing) / double(a.width() * a.height());
}

TEST(Fleet, AScreenshotIsTheKiosksOwnWindowRateLimitedAndForTheOperatorOnly) {
    PrivateMosquitto broker(accounts);
    FleetKiosk kiosk(broker);
    writePackage(kiosk.program / "ORtown.swf", {{"index.html", stillPage}});
    const fs::path config = operatorConfig(kiosk);
    MqttProbe operatorSide = operatorProbe(broker);
    // k2 subscribes to the topic k1's pictures go to, and the end of the test fails on any message
    // it receives.
    MqttProbe k2(broker.port(), "k2", "k2-secret", {"orivance/kiosks/k1/screenshot"});
    ASSERT_TRUE(operatorSide.waitConnected());
    ASSERT_TRUE(k2.waitConnected());
    kiosk.start();
    ASSERT_TRUE(operatorSide.waitFor(isOnline("true")));
    // The page raises 'shown' only two frames after its variable came, so that the picture is
    // taken of a page already drawn.
    ASSERT_TRUE(kiosk.waitForTrace(std::regex(R"("command":"shown","args":"still")")));

    // Another kiosk's account may not ask (it would have spent the kiosk's next 10 s).
    ASSERT_TRUE(k2.publish("orivance/kiosks/k1/screenshot/request", R"({"request":"from-k2"})"));
    const fs::path shot = kiosk.folder.path() / "shot.png";
    const auto [taken, code] = runFleetTool(config, {"screenshot", "k1", "-o", shot.c_str()});
    ASSERT_EQ(code, 0) << taken;
    const QImage picture(QString::fromStdString(shot.string()), "PNG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_LE(fs::file_size(shot), 4u * 1024 * 1024);
    // Asked again at once, within the kiosk's ten seconds, so it must be refused, with exit code 1
    // as for other refusals.
    const auto [again, againCode] = runFleetTool(config, {"screenshot", "k1", "-o", shot.c_str()});
    EXPECT_EQ(againCode, 1) << again;
    EXPECT_NE(again.find("k1: refused: rate limited"), std::string::npos) << again;

    // The same movie in the kiosk's player as orivance-snapshot shows it, at the same size.
    const fs::path snapshot = kiosk.folder.path() / "snapshot.png";
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    // Setting an environment replaces the whole of it, so the variable is added to a copy of the
    // test's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(environment);
    // The size is taken from the screenshot, as the two are compared pixel by pixel. Setting
    // musiccode gives the page the same event that the kiosk sends at a load.
    tool.start(QString::fromStdString((builtProgramFolder / "orivance-snapshot").string()),
               {QString::fromStdString((kiosk.program / "ORtown.swf").string()),
                QString::fromStdString(snapshot.string()), "--size",
                QString("%1x%2").arg(picture.width()).arg(picture.height()), "--after", "15000",
                "--set", "musiccode=2"});
    ASSERT_TRUE(tool.waitForFinished(static_cast<int>(patience.count())));
    ASSERT_EQ(tool.exitCode(), 0);
    const QImage expected(QString::fromStdString(snapshot.string()), "PNG");
    // Must come before the comparison, which reads the second picture at the first one's
    // coordinates.
    ASSERT_EQ(expected.size(), picture.size());
    // Half a percent: of a picture of 640 by 480, or 307,200 pixels, fewer than 1,536 may differ.
    EXPECT_LT(differingShare(picture, expected), 0.005);

    for (const auto& message : operatorSide.messages())
        EXPECT_EQ(message.payload.find("from-k2"), std::string::npos) << message.payload;
    for (const auto& message : k2.messages())
        ADD_FAILURE() << "k2 read " << message.topic;
}

// What a kiosk account publishes reaches the operator's terminal as text, not as control bytes,
// cut to a column's width; and the listing comes while kiosks keep publishing.
TEST(Fleet, TheOperatorsStatusIsEscapedBoundedAndComesWhileKiosksKeepPublishing) {
    PrivateMosquitto broker(accounts);
    TempFolder folder;
    const fs::path password = folder.write("operator.password", "operator-secret\n");
    fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path config =
        folder.write("orivance-fleet.conf",
                     "broker=" + broker.url() +
                         "\nusername=operator\npassword_file=" + password.string() + "\n");
    // No kiosk program runs in this test. Two probes with kiosk accounts publish in its place,
    // which lets them send what a real kiosk would not.
    MqttProbe k2(broker.port(), "k2", "k2-secret", {});
    MqttProbe k3(broker.port(), "k3", "k3-secret", {});
    ASSERT_TRUE(k2.waitConnected());
    ASSERT_TRUE(k3.waitConnected());
    // Terminal controls that would act if printed raw, such as clearing the screen or setting the
    // window's title, together with a carriage return, a backspace and a delete.
    const std::string hostile = "\x1b[2J\x1b]52;c;b3duZWQ=\x07\x1b]0;owned\x07\r\b\x7f";
    const auto status = [&](int count) {
        // The movie carries the control bytes and a number that changes with each message. The
        // sensor's 200,000 characters try the cut to a column's width.
        return QJsonDocument(
                   QJsonObject{{"state", "online"},
                               {"movie", QString::fromStdString(hostile + std::to_string(count))},
                               {"sensor", QString(200000, 'x')}})
            .toJson(QJsonDocument::Compact)
            .toStdString();
    };
    ASSERT_TRUE(k2.publish("orivance/kiosks/k2/status", status(0), true));
    // 2 << 20 is 2,097,152 bytes of spaces. The listing must still have a row for k3, saying that
    // its status is too large.
    ASSERT_TRUE(k3.publish("orivance/kiosks/k3/status", std::string(2 << 20, ' '), true));
    std::atomic<bool> listed{false};
    // Publishes anew every 300 ms while the tool runs, so a tool that waited for the topics to
    // fall silent would not come to an end in time.
    std::thread republishing([&] {
        for (int count = 1; !listed; ++count) {
            k2.publish("orivance/kiosks/k2/status", status(count), true);
            std::this_thread::sleep_for(300ms);
        }
    });
    const auto [list, code] = runFleetTool(config, {"status"});
    // The thread is told to end and joined before the first check, since it uses the probe and the
    // flag by reference.
    listed = true;
    republishing.join();
    EXPECT_EQ(code, 0) << list;
    EXPECT_NE(list.find("\nk2 "), std::string::npos) << list;
    EXPECT_NE(list.find("\\x1b[2J\\x1b]52;c;b3duZWQ=\\x07"), std::string::npos) << list;
    EXPECT_NE(list.find("\nk3 "), std::string::npos) << list;
    EXPECT_NE(list.find("too large"), std::string::npos) << list;
    // Line ends are the one control byte allowed. The characters are taken as unsigned, because as
    // signed ones the bytes of accented letters would be negative and count as below 0x20.
    EXPECT_EQ(std::count_if(list.begin(), list.end(),
                            [](unsigned char c) { return (c < 0x20 && c != '\n') || c == 0x7f; }),
              0);
    std::istringstream lines(list);
    // With 200,000 characters in one field, a line under 1,000 proves that the field was cut.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
}

TEST(Fleet, AKioskAccountReachesOnlyItsOwnTopics) {
    PrivateMosquitto broker(accounts);
    MqttProbe operatorSide = operatorProbe(broker);
    // Plain probes stand in for the kiosks, so a payload that is no movie can be sent and read
    // back as it is. k1 listens on the topics a kiosk takes its orders from.
    MqttProbe k1(broker.port(), "k1", "k1-secret",
                 {"orivance/kiosks/k1/deploy/#", "orivance/kiosks/k1/desired/#",
                  "orivance/kiosks/k1/screenshot/request"});
    MqttProbe k2(broker.port(), "k2", "k2-secret",
                 {"orivance/kiosks/k1/deploy/#", "orivance/kiosks/+/status"});
    ASSERT_TRUE(operatorSide.waitConnected());
    ASSERT_TRUE(k1.waitConnected());
    ASSERT_TRUE(k2.waitConnected());

    // k2 tries to speak for k1 and to deploy to k1; then it speaks for itself, which arrives.
    ASSERT_TRUE(k2.publish("orivance/kiosks/k1/status", R"({"state":"online"})", true));
    ASSERT_TRUE(k2.publish("orivance/kiosks/k1/events", R"({"type":"receipt"})"));
    ASSERT_TRUE(k2.publish("orivance/kiosks/k1/deploy/ORtown.swf", "FWS-by-k2"));
    ASSERT_TRUE(k2.publish("orivance/kiosks/k1/online", "true", true));
    ASSERT_TRUE(k2.publish("orivance/kiosks/k1/desired/ORtown.swf", "FWS-by-k2", true));
    ASSERT_TRUE(k2.publish("orivance/fleet/desired/ORtown.swf", "FWS-by-k2", true));
    ASSERT_TRUE(k2.publish("orivance/movies/by-k2", "FWS-by-k2", true));
    ASSERT_TRUE(k2.publish("orivance/kiosks/k1/screenshot/request", "FWS-by-k2"));
    ASSERT_TRUE(k2.publish("orivance/kiosks/k1/screenshot", "FWS-by-k2"));
    // Sent last and on the same connection. When it arrives, the broker has already dealt with
    // what k2 sent before, so the test needs no waiting time to see that nothing else comes.
    ASSERT_TRUE(k2.publish("orivance/kiosks/k2/status", R"({"state":"online"})", true));
    ASSERT_TRUE(
        operatorSide.waitFor([](const auto& m) { return m.topic == "orivance/kiosks/k2/status"; }));
    // The operator's deployment reaches k1, and k1 got nothing before it.
    ASSERT_TRUE(operatorSide.publish("orivance/kiosks/k1/deploy/ORtown.swf", "FWS-by-operator"));
    // Takes whatever message came first. Had anything of k2's reached k1, it would be in the list
    // ahead of the operator's.
    const auto deployed = k1.waitFor([](const auto&) { return true; });
    ASSERT_TRUE(deployed);
    EXPECT_EQ(deployed->payload, "FWS-by-operator");

    // The operator would have seen a forged status, event or presence of k1 under k1's topics, so
    // a message from any topic but k2's own is a failure.
    for (const auto& message : operatorSide.messages())
        EXPECT_TRUE(message.topic.starts_with("orivance/kiosks/k2/")) << message.topic;
    // Nor may k2 read k1's deployments or any other kiosk's status (its own, it may not read).
    for (const auto& message : k2.messages())
        ADD_FAILURE() << "k2 read " << message.topic;
    // And a kiosk may not deploy to itself, wish for itself or ask itself for a screenshot.
    ASSERT_TRUE(k1.publish("orivance/kiosks/k1/deploy/intro.swf", "FWS-by-k1"));
    ASSERT_TRUE(k1.publish("orivance/kiosks/k1/desired/intro.swf", "FWS-by-k1", true));
    ASSERT_TRUE(k1.publish("orivance/kiosks/k1/screenshot/request", "FWS-by-k1"));
    // A marker again: k1's own three attempts were sent before it, so if one of them had been let
    // through it would be found first below.
    ASSERT_TRUE(operatorSide.publish("orivance/kiosks/k1/deploy/intro.swf", "FWS-marker"));
    // Skips the operator's first deployment, which is still in the list, and takes the next
    // message of whatever content.
    const auto next = k1.waitFor([](const auto& m) { return m.payload != "FWS-by-operator"; });
    ASSERT_TRUE(next);
    EXPECT_EQ(next->payload, "FWS-marker");
}

} // namespace

} // namespace orivance
