// What the fleet hears of the kiosk, made from the adapters' kiosk events.

#include "adapters/fleet/FleetReport.h"

#include "adapters/core/Trace.h"
#include "adapters/fleet/EventQueue.h"
#include "testkit/TempFolder.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>
#include <vector>

namespace orivance {

namespace {

using namespace kioskEvent;

constexpr DeviceStateChanged serial(DeviceState state) { return {Device::serialPort, state, {}}; }
constexpr DeviceStateChanged cardReader(DeviceState state) {
    return {Device::cardReader, state, {}};
}
// Card reader and serial port set the same variable, so only the bridge tells a card from a serial
// code.
constexpr VariableSet code(std::string_view value, Bridge bridge) {
    return {"receive", value, bridge};
}
constexpr MovieCommand printcode(std::string_view code) { return {"printcode", code}; }
// The job number is what ties an end to its ReceiptStarted; the code that was asked for is not
// part of the event.
constexpr ReceiptEnded printed(uint64_t job) { return {true, 1, "memory", "job-1", job}; }
constexpr ReceiptEnded cancelled(uint64_t job) { return {false, 0, {}, {}, job}; }

// Collects what a FleetReport tells, with a clock that moves only when the test moves it. The
// callbacks hold this, so a rig has to stay where it was built.
struct ReportRig {
    // Declared before report, so it has its value by the time the report is built with a clock
    // that reads it.
    FleetReport::Clock::time_point now{};
    FleetReport report{[this] { return now; }};
    std::vector<QJsonObject> events;
    int changes = 0;

    ReportRig() {
        report.on_event = [this](const QJsonObject& event) { events.push_back(event); };
        report.on_status_changed = [this] { ++changes; };
    }
    // QJsonObject keeps its keys sorted, so expected texts list them alphabetically, whatever
    // order the report set them in: "present" comes before "type".
    std::string eventsText() const {
        QJsonArray all;
        for (const auto& event : events)
            all.append(event);
        return QJsonDocument(all).toJson(QJsonDocument::Compact).toStdString();
    }
};

TEST(FleetReport, RecordsBecomeEventsAndStatus) {
    ReportRig rig;
    FleetReport& r = rig.report;
    // The folder ends in a slash or a backslash; either way only "ORtown.swf" is reported.
    r.observe(MovieLoaded{"/opt/kiosk\\ORtown.swf", {}, {}, {}});
    // Device states change the status but add nothing to the events expected below.
    r.observe(cardReader(DeviceState::open));
    r.observe(cardReader(DeviceState::armed));
    r.observe(serial(DeviceState::open));
    // A reading of 143 means a visitor is present; the 175 at the end means the visitor has left.
    r.observe(SensorRead{143});
    r.observe(SensorRead{143}); // no change, no event
    // Of the two cards "01" is accepted and "02" is not, yet both give an event.
    r.observe(code("01", Bridge::cardReader));
    r.observe(code("02", Bridge::cardReader));
    r.observe(code("11", Bridge::serialPort));
    // A variable set by neither bridge is no news for the fleet and makes no event.
    r.observe(VariableSet{"musiccode", "2", Bridge::none});
    r.observe(printcode("3"));
    r.observe(ReceiptStarted{1});
    r.observe(printed(1));
    // Code 9 prints, so its event says ok, but it has no counter of its own among 1 to 5 and goes
    // under "error" in the status.
    r.observe(printcode("9"));
    r.observe(ReceiptStarted{2});
    r.observe(printed(2));
    r.observe(printcode("1"));
    r.observe(ReceiptStarted{3});
    // A cancelled receipt gives an event with ok false and turns the printer to "error", but
    // raises no counter: "1" stays 0, and the single "error" is code 9's.
    r.observe(cancelled(3));
    r.observe(SensorRead{175});
    EXPECT_EQ(rig.eventsText(),
              R"([{"file":"ORtown.swf","type":"movie"},{"present":true,"type":"visitor"},)"
              R"({"accepted":true,"type":"card"},{"accepted":false,"type":"card"},)"
              R"({"code":"11","type":"serial"},{"code":"3","ok":true,"type":"receipt"},)"
              R"({"code":"9","ok":true,"type":"receipt"},{"code":"1","ok":false,"type":"receipt"},)"
              R"({"present":false,"type":"visitor"}])");
    const QJsonObject status = r.status();
    EXPECT_EQ(QJsonDocument(status).toJson(QJsonDocument::Compact).toStdString(),
              R"({"card_reader":"armed","movie":"ORtown.swf","printer":"error",)"
              R"("receipts":{"1":0,"2":0,"3":1,"4":0,"5":0,"error":1},"sensor":"ok",)"
              R"("serial":"open","visitor":false})");
    EXPECT_GT(rig.changes, 0);
}

// Receipts asked for in a burst end later, while the movie goes on asking: each is counted under
// the code that asked for it, whatever came between, failed ones as failed.
TEST(FleetReport, ReceiptsOfABurstAreCountedUnderTheirOwnCodes) {
    ReportRig rig;
    FleetReport& r = rig.report;
    for (uint64_t job = 1; job <= 20; ++job) {
        // Takes the digits in turn: job 1 asks for "1", job 5 for "5", job 6 for "1" again, so
        // twenty jobs make four of each code. None has ended when the loop is done, so the report
        // must remember all twenty.
        r.observe(printcode(std::string_view("12345").substr((job - 1) % 5, 1)));
        r.observe(ReceiptStarted{job});
    }
    r.observe(printcode("2")); // fails before its receipt begins
    // No ReceiptStarted came for code 2, so there is no job number to match; the failed handler
    // itself ends the request as a failed receipt.
    r.observe(HandlerFailed{"ShockwaveFlash1_FSCommand", "error 482: out of paper"});
    r.observe(printcode("3"));
    r.observe(ReceiptStarted{21});
    r.observe(cancelled(21));                                   // given up half way
    // Job 99 was never started, so it has no code and must change neither the counters nor the
    // events.
    r.observe(ReceiptEnded{true, 1, "cups", "receipts-7", 99}); // asked for by nobody
    for (uint64_t job = 1; job <= 20; ++job)
        r.observe(printed(job));
    // The two failures appear in no counter: codes 2 and 3 still show 4, and "error" stays 0
    // because it does not count failed prints.
    EXPECT_EQ(QJsonDocument(r.status()["receipts"].toObject())
                  .toJson(QJsonDocument::Compact)
                  .toStdString(),
              R"({"1":4,"2":4,"3":4,"4":4,"5":4,"error":0})");
    std::string codes;
    for (const QJsonObject& event : rig.events) {
        if (event["type"] == "receipt")
            codes += event["code"].toString().toStdString() + (event["ok"].toBool() ? "" : "!");
    }
    // An event is sent when a receipt ends, not when it is asked for. The failures of codes 2 and
    // 3 (marked "!") therefore come before the burst, whose receipts end afterwards in job order.
    EXPECT_EQ(codes, "2!3!" + std::string("12345123451234512345"));
}

TEST(FleetReport, DeviceStatesFollowTheirEvents) {
    const struct {
        KioskEvent event;
        const char* key;
        const char* expected;
    } cases[] = {
        {SensorRead{255}, "sensor", "reads 255"},
        {HandlerFailed{"Timer1_Timer", ""}, "sensor", "error"},
        {serial(DeviceState::lost), "serial", "lost"},
        {cardReader(DeviceState::absent), "card_reader", "none"},
        {cardReader(DeviceState::failed), "card_reader", "error"},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so the value read can come only from that one event.
        ReportRig rig;
        rig.report.observe(c.event);
        EXPECT_EQ(rig.report.status()[c.key].toString().toStdString(), c.expected)
            << c.key << " " << c.expected;
    }
    // A reader that is not configured stays "none" when the claim then fails too.
    ReportRig rig;
    rig.report.observe(cardReader(DeviceState::absent));
    rig.report.observe(cardReader(DeviceState::unavailable));
    EXPECT_EQ(rig.report.status()["card_reader"].toString(), "none");
}

TEST(FleetReport, ThePrinterWhichTellsItsStateIsThatStateWhateverTheReceiptsDo) {
    ReportRig rig;
    FleetReport& r = rig.report;
    r.observe(printcode("1"));
    r.observe(ReceiptStarted{1});
    r.observe(cancelled(1));
    // Until a printer state has been told, the outcome of the last receipt stands in for it, here
    // a cancelled one.
    EXPECT_EQ(r.status()["printer"].toString(), "error") << "a PDF folder tells nothing";
    const PrinterStateChanged paperOut{PrinterState::paperOut, "the roll is at its end"};
    r.observe(PrinterStateChanged{PrinterState::ok, ""});
    // The same state is raised twice to show that the repeat adds no event.
    r.observe(paperOut);
    r.observe(paperOut);
    EXPECT_EQ(r.status()["printer"].toString(), "paper_out");
    r.observe(printcode("2"));
    r.observe(ReceiptStarted{2});
    // From the receipt alone this success would mean "ok"; once the printer has told its own
    // state, only another PrinterStateChanged may replace it.
    r.observe(printed(2));
    EXPECT_EQ(r.status()["printer"].toString(), "paper_out");
    r.observe(PrinterStateChanged{PrinterState::ok, ""});
    EXPECT_EQ(r.status()["printer"].toString(), "ok");
    // One event a change, with the reason.
    std::vector<std::string> states;
    for (const QJsonObject& event : rig.events)
        if (event["type"] == "printer")
            states.push_back(event["state"].toString().toStdString() + ":" +
                             event["reason"].toString().toStdString());
    // The first "ok" counts as a change as well, since nothing had been told before it.
    EXPECT_EQ(states, (std::vector<std::string>{"ok:", "paper_out:the roll is at its end", "ok:"}));
}

TEST(FleetReport, AnErrorThatRepeatsIsSentOnceAMinuteWithItsCount) {
    ReportRig rig;
    const auto fail = [&] {
        rig.report.observe(HandlerFailed{"Timer1_Timer", "error 53: no port"});
    };
    fail();
    // Ten repeats, from half a second to five seconds after the first, all within the minute: they
    // are counted but not sent.
    for (int i = 0; i < 10; ++i) {
        rig.now += std::chrono::milliseconds(500);
        fail();
    }
    ASSERT_EQ(rig.events.size(), 1u);
    rig.now += std::chrono::minutes(1);
    fail();
    ASSERT_EQ(rig.events.size(), 2u);
    // The count covers the ten that were held back, not the first one or the one that now carries
    // it.
    EXPECT_EQ(rig.events[1]["repeats"].toInt(), 10);
    EXPECT_EQ(rig.events[1]["message"].toString(), "error 53: no port");
    // A failing print is the receipt's failure as well as an error.
    rig.report.observe(printcode("2"));
    // Another handler and message, so the minute running for Timer1_Timer does not hold it back.
    // The receipt's event comes first, then the error's.
    rig.report.observe(HandlerFailed{"ShockwaveFlash1_FSCommand", "error 482"});
    ASSERT_EQ(rig.events.size(), 4u);
    EXPECT_EQ(rig.events[2]["type"].toString(), "receipt");
    EXPECT_FALSE(rig.events[2]["ok"].toBool());
    EXPECT_EQ(rig.events[3]["type"].toString(), "error");
}

// The fleet hears the events themselves: how the trace words them, or whether it is on at all,
// changes nothing it publishes.
TEST(FleetReport, WhatTheFleetPublishesDoesNotDependOnTheTrace) {
    // Movie, devices, sensor, codes, receipt, printer and a failed handler, so that many kinds of
    // event pass through both the trace and the fleet.
    const KioskEvent script[] = {
        MovieLoaded{"/opt/kiosk/intro.swf", "/var/lib/kiosk/intro.swf", {}, {}},
        serial(DeviceState::open),
        cardReader(DeviceState::open),
        cardReader(DeviceState::armed),
        SensorRead{143},
        code("02", Bridge::cardReader),
        code("12", Bridge::serialPort),
        printcode("4"),
        ReceiptStarted{1},
        printed(1),
        SensorRead{175},
        PrinterStateChanged{PrinterState::coverOpen, "the printer's cover is open"},
        HandlerFailed{"Timer3_Timer", "error 53: no port"},
    };
    TempFolder folder;
    // Plays the script through a trace into a report of its own and returns all that was
    // published, events and status. The callback refers to the local rig, so after this returns
    // the trace may raise nothing until a further call has set a new one.
    const auto publish = [&](Trace& trace) {
        ReportRig rig;
        trace.events.on_fleet = [&](const KioskEvent& event) { rig.report.observe(event); };
        for (const KioskEvent& event : script)
            trace.events.raise(event);
        return rig.eventsText() + QJsonDocument(rig.report.status()).toJson().toStdString();
    };

    Trace traced((folder.path() / "trace.jsonl").string());
    const std::string published = publish(traced);
    // Shows that the trace really was written with "path", so that the comparison with the renamed
    // one means something.
    EXPECT_NE(folder.read("trace.jsonl").find(R"("src":"player","op":"Movie","path":)"),
              std::string::npos);
    EXPECT_NE(published.find(R"("file":"intro.swf","type":"movie")"), std::string::npos);

    // A trace whose movie line names its field otherwise.
    Trace renamed((folder.path() / "renamed.jsonl").string());
    // Takes over the wording of the trace: the movie line is recorded with another field name, and
    // every other event goes to the usual write.
    renamed.events.on_trace = [&](const KioskEvent& event) {
        if (const auto* movie = std::get_if<MovieLoaded>(&event))
            renamed.record("player", "Movie", {{"movie_path", movie->path}});
        else
            renamed.write(event);
    };
    EXPECT_EQ(publish(renamed), published);
    EXPECT_NE(folder.read("renamed.jsonl").find(R"("movie_path":)"), std::string::npos);

    Trace off("");
    EXPECT_EQ(publish(off), published);
    // With no trace callback at all, raise must still reach on_fleet.
    off.events.on_trace = nullptr;
    EXPECT_EQ(publish(off), published);
}

TEST(EventQueue, KeepsTheNewestAndCountsWhatItDrops) {
    EventQueue queue(3);
    for (int i = 1; i <= 5; ++i)
        queue.push(std::to_string(i));
    // Of "1" to "5" the first two were pushed out by "4" and "5", so the front is the oldest one
    // kept, "3".
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_EQ(queue.front(), "3");
    queue.pop();
    EXPECT_EQ(queue.front(), "4");
}

} // namespace

} // namespace orivance

namespace orivance {
namespace {

// What is on screen, whichever copy the player took: the deployed one, the program folder's
// because the deployed one failed, or nothing.
TEST(FleetReport, ShowingSaysWhichCopyIsOnScreenAndWhyNotTheDeployedOne) {
    using namespace kioskEvent;
    // The values of loaded are, in order, the program folder's path, the deployed copy's path if
    // that one plays, why nothing could be opened, and why the deployed copy was refused. When
    // both reasons are given, as in the last case, the copy is "none" and only the first reason is
    // shown.
    const struct Case {
        MovieLoaded loaded;
        const char* showing;
    } cases[] = {
        {{"/opt/kiosk/ORtown.swf", {}, {}, {}}, R"({"copy":"program","file":"ORtown.swf"})"},
        {{"/opt/kiosk/ORtown.swf", "/var/lib/kiosk/ORtown.swf", {}, {}},
         R"({"copy":"deployed","file":"ORtown.swf"})"},
        {{"/opt/kiosk/intro.swf", {}, {}, "not a movie package"},
         R"({"copy":"program","file":"intro.swf","reason":"the deployed copy: not a movie package"})"},
        {{"/opt/kiosk/intro.swf", {}, "no such file", "not a movie package"},
         R"({"copy":"none","file":"intro.swf","reason":"no such file"})"},
    };
    for (const Case& c : cases) {
        ReportRig rig;
        rig.report.observe(c.loaded);
        EXPECT_EQ(QJsonDocument(rig.report.showing()).toJson(QJsonDocument::Compact).toStdString(),
                  c.showing);
        // Taken after the first report, so the repeat below is measured on its own.
        const int changes = rig.changes;
        EXPECT_GT(changes, 0);
        rig.report.observe(c.loaded); // the same again is no change
        EXPECT_EQ(rig.changes, changes);
    }
    // Opened, and then the emulator gave up on it: nothing is shown.
    ReportRig rig;
    rig.report.observe(MovieLoaded{"/opt/kiosk/ORtown.swf", "/var/lib/kiosk/ORtown.swf", {}, {}});
    rig.report.observe(MovieFailed{"/opt/kiosk/ORtown.swf", "the Flash emulator cannot play it"});
    EXPECT_EQ(
        QJsonDocument(rig.report.showing()).toJson(QJsonDocument::Compact).toStdString(),
        R"({"copy":"none","file":"ORtown.swf","reason":"the Flash emulator cannot play it"})");
}

} // namespace
} // namespace orivance
