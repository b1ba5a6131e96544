/*
 * Checks the simulator from both sides. In one direction, the kiosk's adapters open its devices in
 * a folder and turn simulated sensor, serial and card input into player calls. In the other, the
 * simulator reads the receipts and the trace found in its folder and derives the kiosk's state
 * from them.
 */
#include "tools/devsim/DeviceSimulator.h"

#include "adapters/devices/CardReaderControlLinux.h"
#include "adapters/devices/PortIOLinux.h"
#include "adapters/devices/SerialControlLinux.h"
#include "controller/CardReaderBridge.h"
#include "controller/PresenceSensor.h"
#include "controller/SerialCodeBridge.h"
#include "testkit/Pty.h"
#include "testkit/TempFolder.h"
#include "tests/support/Fakes.h"

#include <gtest/gtest.h>

namespace orivance {

namespace {

// The kiosk's own adapters on the simulator's devices, as the demo configures them.
TEST(DeviceSimulator, DrivesTheKiosksAdapters) {
    TempFolder folder;
    // Comes before the adapters, which open the ports, com1 and msr1 entries in the simulator's
    // folder.
    DeviceSimulator devices(folder.path() / "run");
    const auto run = folder.path() / "run";
    Trace trace("");
    EventDispatch dispatch;
    CallLog log;
    FakePlayer player(log);
    FakeWindow window(log);

    PortIOLinux ports((run / "ports").string(), trace);
    PresenceSensor sensor(ports);
    EXPECT_EQ(sensor.Read(), PresenceSensor::visitorPresent);
    devices.setSensor(DeviceSimulator::kioskEmpty);
    // The sensor is read on demand, so the change shows in the next Read without running the event
    // loop.
    EXPECT_EQ(sensor.Read(), PresenceSensor::kioskEmpty);

    SerialControlLinux com1({{1, (run / "com1").string()}}, dispatch, "MSComm1_OnComm", trace);
    SerialCodeBridge serial(com1, player);
    com1.on_comm = [&] { serial.MSComm1_OnComm(); };
    // A threshold of 1 raises the event from the first byte received; it is set, like the handler,
    // before the port opens.
    com1.RThreshold(1);
    com1.PortOpen(true);

    CardReaderControlLinux reader({{"MSR1", "serial:" + (run / "msr1").string()}}, dispatch,
                                  "OPOSMSR1_DataEvent", trace);
    CardReaderBridge cards(reader, player, window);
    reader.on_data_event = [&](int32_t status) { cards.OPOSMSR1_DataEvent(status); };
    cards.InitMSR();

    // Clears the log, acts and returns the last call recorded, or an empty text if none came
    // within 1000 ms. The garbled card therefore takes the whole second.
    const auto next = [&](auto act) {
        log.clear();
        act();
        processUntil([&] { return !log.empty(); }, 1000);
        return log.empty() ? "" : log.back();
    };
    EXPECT_EQ(next([&] { devices.sendSerial("11"); }), "player.SetVariable(receive=11)");
    // Unlike a garbled card, a serial text that is not a plain code still sends something: hello
    // arrives as 12.
    EXPECT_EQ(next([&] { devices.sendSerial("hello"); }), "player.SetVariable(receive=12)");
    EXPECT_EQ(next([&] { devices.swipe("card1"); }), "player.SetVariable(receive=01)");
    EXPECT_EQ(next([&] { devices.swipe("garbled"); }), "");
    EXPECT_EQ(next([&] { devices.swipe("card2"); }), "player.SetVariable(receive=02)");
}

TEST(DeviceSimulator, ReadsWhatTheKioskLeaves) {
    TempFolder folder;
    DeviceSimulator devices(folder.path());
    // Written in reverse order, so finding 0001.pdf first below does not follow from the order of
    // creation.
    folder.write("receipts/0002.pdf", "%PDF");
    folder.write("receipts/0001.pdf", "%PDF");
    folder.write("trace.jsonl",
                 R"({"t_ns":1,"src":"player","op":"Movie","path":"/k/ORtown.swf"})"
                 "\n"
                 R"({"t_ns":2,"src":"player","op":"SetVariable","name":"musiccode","value":"2"})"
                 "\n"
                 R"({"t_ns":3,"src":"player","op":"SetVariable","name":"receive","value":"01"})"
                 "\n");
    const auto receipts = devices.receipts();
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(receipts[0].name, "0001.pdf");
    // The movie comes from the path of the Movie line, the other two from the SetVariable lines
    // that carry their names.
    const auto kiosk = devices.kioskState();
    EXPECT_EQ(kiosk.movie, "/k/ORtown.swf");
    EXPECT_EQ(kiosk.musiccode, "2");
    EXPECT_EQ(kiosk.receive, "01");
    EXPECT_EQ(devices.traceCount(R"("src":"player")"), 3);
}

} // namespace

} // namespace orivance
