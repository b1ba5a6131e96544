// What the fleet hears of the kiosk, made from the adapters' trace records.

#include "adapters/fleet/FleetReport.h"

#include "adapters/fleet/EventQueue.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>
#include <vector>

namespace orivance {

namespace {

struct ReportRig {
    FleetReport::Clock::time_point now{};
    FleetReport report{[this] { return now; }};
    std::vector<QJsonObject> events;
    int changes = 0;

    ReportRig() {
        report.on_event = [this](const QJsonObject& event) { events.push_back(event); };
        report.on_status_changed = [this] { ++changes; };
    }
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
    r.observe("player", "Movie", {{"path", "/opt/kiosk\\ORtown.swf"}});
    r.observe("msr", "open", {{"name", "MSR1"}, {"status", int64_t{0}}});
    r.observe("msr", "claim", {{"status", int64_t{0}}});
    r.observe("serial", "open", {{"path", "/dev/ttyS0"}});
    r.observe("sensor", "read", {{"value", int64_t{143}}});
    r.observe("sensor", "read", {{"value", int64_t{143}}}); // no change, no event
    r.observe("player", "SetVariable", {{"name", "receive"}, {"value", "01"}});
    r.observe("player", "SetVariable", {{"name", "receive"}, {"value", "02"}});
    r.observe("player", "SetVariable", {{"name", "receive"}, {"value", "11"}});
    r.observe("player", "SetVariable", {{"name", "musiccode"}, {"value", "2"}});
    r.observe("player", "FSCommand", {{"command", "printcode"}, {"args", "3"}});
    r.observe("printer", "job_end", {{"pages", int64_t{1}}});
    r.observe("player", "FSCommand", {{"command", "printcode"}, {"args", "9"}});
    r.observe("printer", "job_end", {{"pages", int64_t{1}}});
    r.observe("player", "FSCommand", {{"command", "printcode"}, {"args", "1"}});
    r.observe("printer", "job_cancel", {});
    r.observe("sensor", "read", {{"value", int64_t{175}}});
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

TEST(FleetReport, DeviceStatesFollowTheirRecords) {
    const struct {
        const char* src;
        const char* op;
        Trace::Field field;
        const char* key;
        const char* expected;
    } cases[] = {
        {"sensor", "read", {"value", int64_t{255}}, "sensor", "reads 255"},
        {"dispatch", "error", {"handler", "Timer1_Timer"}, "sensor", "error"},
        {"serial", "event", {"event", int64_t{1100}}, "serial", "lost"},
        {"msr", "open", {"status", int64_t{104}}, "card_reader", "none"},
        {"msr", "open", {"status", int64_t{106}}, "card_reader", "error"},
    };
    for (const auto& c : cases) {
        ReportRig rig;
        rig.report.observe(c.src, c.op, {c.field});
        EXPECT_EQ(rig.report.status()[c.key].toString().toStdString(), c.expected) << c.src;
    }
    // A reader that is not configured stays "none" when the claim then fails too.
    ReportRig rig;
    rig.report.observe("msr", "open", {{"status", int64_t{104}}});
    rig.report.observe("msr", "claim", {{"status", int64_t{101}}});
    EXPECT_EQ(rig.report.status()["card_reader"].toString(), "none");
}

TEST(FleetReport, ThePrinterWhichTellsItsStateIsThatStateWhateverTheReceiptsDo) {
    ReportRig rig;
    FleetReport& r = rig.report;
    r.observe("player", "FSCommand", {{"command", "printcode"}, {"args", "1"}});
    r.observe("printer", "job_cancel", {});
    EXPECT_EQ(r.status()["printer"].toString(), "error") << "a PDF folder tells nothing";
    r.observe("printer", "state", {{"state", "ok"}, {"reason", ""}});
    r.observe("printer", "state", {{"state", "paper_out"}, {"reason", "the roll is at its end"}});
    r.observe("printer", "state", {{"state", "paper_out"}, {"reason", "the roll is at its end"}});
    EXPECT_EQ(r.status()["printer"].toString(), "paper_out");
    r.observe("player", "FSCommand", {{"command", "printcode"}, {"args", "2"}});
    r.observe("printer", "job_end", {{"pages", int64_t{1}}});
    EXPECT_EQ(r.status()["printer"].toString(), "paper_out");
    r.observe("printer", "state", {{"state", "ok"}, {"reason", ""}});
    EXPECT_EQ(r.status()["printer"].toString(), "ok");
    // One event a change.
    std::vector<std::string> states;
    for (const QJsonObject& event : rig.events)
        if (event["type"] == "printer")
            states.push_back(event["state"].toString().toStdString());
    EXPECT_EQ(states, (std::vector<std::string>{"ok", "paper_out", "ok"}));
}

TEST(FleetReport, AnErrorThatRepeatsIsSentOnceAMinuteWithItsCount) {
    ReportRig rig;
    const auto fail = [&] {
        rig.report.observe("dispatch", "error",
                           {{"handler", "Timer1_Timer"}, {"message", "error 53: no port"}});
    };
    fail();
    for (int i = 0; i < 10; ++i) {
        rig.now += std::chrono::milliseconds(500);
        fail();
    }
    ASSERT_EQ(rig.events.size(), 1u);
    rig.now += std::chrono::minutes(1);
    fail();
    ASSERT_EQ(rig.events.size(), 2u);
    EXPECT_EQ(rig.events[1]["repeats"].toInt(), 10);
    EXPECT_EQ(rig.events[1]["message"].toString(), "error 53: no port");
    // A failing print is the receipt's failure as well as an error.
    rig.report.observe("player", "FSCommand", {{"command", "printcode"}, {"args", "2"}});
    rig.report.observe("dispatch", "error",
                       {{"handler", "ShockwaveFlash1_FSCommand"}, {"message", "error 482"}});
    ASSERT_EQ(rig.events.size(), 4u);
    EXPECT_EQ(rig.events[2]["type"].toString(), "receipt");
    EXPECT_FALSE(rig.events[2]["ok"].toBool());
    EXPECT_EQ(rig.events[3]["type"].toString(), "error");
}

TEST(EventQueue, KeepsTheNewestAndCountsWhatItDrops) {
    EventQueue queue(3);
    for (int i = 1; i <= 5; ++i)
        queue.push(std::to_string(i));
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_EQ(queue.front(), "3");
    queue.pop();
    EXPECT_EQ(queue.front(), "4");
}

} // namespace

} // namespace orivance
