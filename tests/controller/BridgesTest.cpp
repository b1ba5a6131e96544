/*
 * Drives the two bridges between input devices and the player with fakes that write every call to
 * one shared CallLog. Comparing the whole log checks the order across devices as well as the
 * values sent. A test sets the fake's input, calls the bridge's event handler directly and then
 * reads the log.
 */
#include "controller/CardReaderBridge.h"
#include "controller/SerialCodeBridge.h"
#include "tests/support/Fakes.h"

#include <gtest/gtest.h>

namespace orivance {

namespace {

// The code is 11 if the first read contains "11" anywhere, and 12 for everything else. When the
// first read does not match, the bridge reads a second time before it sends 12, which is why the
// expected logs differ in their number of reads.
TEST(SerialCodeBridge, EachReceiveEventSendsOneCode) {
    struct Case {
        std::deque<std::string> reads; // what the first and, when taken, the second read return
        CallLog calls;
    };
    const CallLog firstRead11 = {"serial.Input()", "player.SetVariable(receive=11)"};
    const CallLog sends12 = {"serial.Input()", "serial.Input()", "player.SetVariable(receive=12)"};
    const std::vector<Case> cases = {
        {{"11"}, firstRead11},
        {{"011"}, firstRead11},
        {{"A11B"}, firstRead11},
        {{"1112"}, firstRead11},
        {{"12 11"}, firstRead11},
        {{"12"}, sends12},
        {{"13"}, sends12},
        {{"1"}, sends12},
        {{"21"}, sends12},
        {{"hello"}, sends12},
        {{""}, sends12},
        // what arrives between the two reads is taken by the second and never searched
        {{"1", "11"}, sends12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reads.front());
        CallLog log;
        FakeSerial serial(log);
        FakePlayer player(log);
        SerialCodeBridge bridge(serial, player);
        serial.inputs = c.reads;
        bridge.MSComm1_OnComm();
        EXPECT_EQ(log, c.calls);
        // Nothing may stay queued, so a case with two reads also proves that the second one was
        // taken.
        EXPECT_TRUE(serial.inputs.empty());
    }
}

TEST(SerialCodeBridge, OtherEventsReadNothingAndSendNothing) {
    CallLog log;
    FakeSerial serial(log);
    FakePlayer player(log);
    SerialCodeBridge bridge(serial, player);
    for (const int16_t event : std::initializer_list<int16_t>{1, 3, 4, 1001, 1004}) {
        serial.event = event;
        // Input is waiting each time, so a bridge that read on one of these events would show up
        // in the log.
        serial.inputs = {"11"};
        bridge.MSComm1_OnComm();
    }
    EXPECT_EQ(log, CallLog{});
}

// The bridge joins nothing across events: each "1" is judged alone, so two events send 12 twice,
// although the characters together would make 11.
TEST(SerialCodeBridge, ACodeSplitOverTwoEventsIsNeverEleven) {
    CallLog log;
    FakeSerial serial(log);
    FakePlayer player(log);
    SerialCodeBridge bridge(serial, player);
    serial.inputs = {"1", ""};
    bridge.MSComm1_OnComm();
    serial.inputs = {"1", ""};
    bridge.MSComm1_OnComm();
    EXPECT_EQ(std::count(log.begin(), log.end(), "player.SetVariable(receive=12)"), 2);
}

TEST(SerialCodeBridge, ClosesOnlyAnOpenPort) {
    CallLog log;
    FakeSerial serial(log);
    FakePlayer player(log);
    SerialCodeBridge bridge(serial, player);
    bridge.ClosePort();
    EXPECT_EQ(log, CallLog{});
    serial.PortOpen(true);
    // Opening the port is logged too, so the log is emptied to leave just what ClosePort does.
    log.clear();
    bridge.ClosePort();
    EXPECT_EQ(log, CallLog{"serial.PortOpen(false)"});
}

// Code 01 needs both an account containing "01" and a holder containing the demonstration name in
// any case. The account "A0123" and a longer surname therefore match, while "10" does not. One
// matching half is not enough, and an empty card gives 02.
TEST(CardReaderBridge, FirstDemonstrationCardSendsZeroOneEveryOtherZeroTwo) {
    struct Case {
        std::string account;
        std::string holder;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"01", "Joel Marsh", "01"},    {"01", "JOEL MARSH", "01"},
        {"01", "joel marsh", "01"},    {"01", "Mr Joel Marshall", "01"},
        {"A0123", "Joel Marsh", "01"}, {"01", "Nora Finch", "02"},
        {"02", "Nora Finch", "02"},    {"10", "Joel Marsh", "02"},
        {"02", "Joel Marsh", "02"},    {"", "", "02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account + " / " + c.holder);
        CallLog log;
        FakeCardReader reader(log);
        FakePlayer player(log);
        FakeWindow window(log);
        CardReaderBridge bridge(reader, player, window);
        reader.account = c.account;
        reader.holder = c.holder;
        bridge.OPOSMSR1_DataEvent(0);
        // The reader is enabled and armed again only after the code has gone to the player, ready
        // for the next card.
        EXPECT_EQ(log, (CallLog{"msr.AccountNumber()", "msr.CardholderName()",
                                "player.SetVariable(receive=" + c.code + ")",
                                "msr.DeviceEnabled(true)", "msr.DataEventEnabled(true)"}));
    }
}

// The sequence matters, because a POS device must be opened and claimed before it can be enabled,
// and data events come last so that none arrives half set up.
TEST(CardReaderBridge, InitOpensClaimsAndArmsInOrder) {
    CallLog log;
    FakeCardReader reader(log);
    FakePlayer player(log);
    FakeWindow window(log);
    CardReaderBridge bridge(reader, player, window);
    bridge.InitMSR();
    EXPECT_EQ(log, (CallLog{"msr.Open(MSR1)", "msr.ClaimDevice(2000)", "msr.DeviceEnabled(true)",
                            "msr.DecodeData(true)", "msr.DataEventEnabled(true)"}));
}

TEST(CardReaderBridge, PlayerErrorLeavesTheReaderUnarmed) {
    CallLog log;
    FakeCardReader reader(log);
    FakePlayer player(log);
    FakeWindow window(log);
    CardReaderBridge bridge(reader, player, window);
    player.failing = {"SetVariable"};
    // The error passes through the handler to its caller. As sending comes before re-arming, the
    // reader's steps are skipped.
    EXPECT_THROW(bridge.OPOSMSR1_DataEvent(0), RuntimeError);
    EXPECT_EQ(std::count(log.begin(), log.end(), "msr.DeviceEnabled(true)"), 0);
}

} // namespace

} // namespace orivance
