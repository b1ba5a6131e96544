/*
 * Sends swipes through a pseudo-terminal into CardReaderControlLinux and follows them to the
 * player. The reader's data event calls CardReaderBridge, which sets the player's receive
 * variable, and the fake player records that call in a CallLog for the test to read. The handler
 * must be connected and InitMSR called before the first swipe. Further tests pull the device and
 * bring it back, search the trace and the log for card data, and drive parseSwipe and
 * KeyboardWedge directly, without a device.
 */
#include "adapters/devices/CardReaderControlLinux.h"

#include "adapters/core/DispatchLog.h"
#include "adapters/devices/CardSwipe.h"
#include "adapters/devices/KeyboardWedge.h"
#include "controller/CardReaderBridge.h"
#include "testkit/Pty.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/CapturedStderr.h"
#include "tests/support/Fakes.h"
#include "tools/DemoCards.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <memory>

namespace orivance {

namespace {

// Only the account and the name vary, so two swipes built here can differ in their code for no
// other reason.
std::string track1(const std::string& account, const std::string& name) {
    return "%B" + account + "^" + name + "^2912101000000000000?";
}

// A serial card reader "MSR1" on a pseudo-terminal, armed by InitMSR as start-up arms it.
struct SerialReader {
    explicit SerialReader(const std::string& tracePath = "")
        : trace(tracePath),
          reader({{"MSR1", "serial:" + pty.path()}}, dispatch, "OPOSMSR1_DataEvent", trace) {
        reader.on_data_event = [this](int32_t status) { bridge.OPOSMSR1_DataEvent(status); };
        bridge.InitMSR();
        // Drops whatever InitMSR recorded, so the log starts empty for the first swipe.
        log.clear();
    }

    // Swipes a card and returns the codes sent within a short while.
    CallLog swipe(const std::string& text, int wait = 300) {
        log.clear();
        pty.write(text + "\r\n");
        // Returns at the first recorded call or when the wait is over. An empty result therefore
        // means that no code came within that time.
        processUntil([this] { return !log.empty(); }, wait);
        CallLog codes;
        for (const std::string& call : log) {
            if (call.starts_with("player.SetVariable"))
                codes.push_back(call);
        }
        return codes;
    }

    // The order of these members matters: the reader's address needs the terminal's path, the
    // fakes are built on the log, and the bridge on the reader and both fakes. Destruction runs
    // backwards, so the bridge goes first and the terminal last.
    Pty pty;
    Trace trace;
    EventDispatch dispatch;
    CardReaderControlLinux reader;
    CallLog log;
    FakePlayer player{log};
    FakeWindow window{log};
    CardReaderBridge bridge{reader, player, window};
};

const CallLog sends01 = {"player.SetVariable(receive=01)"};
const CallLog sends02 = {"player.SetVariable(receive=02)"};

TEST(CardReaderControlLinux, EachSwipeSendsItsCode) {
    struct Case {
        std::string swipe;
        CallLog codes;
    };
    // Account and holder both count. The name matches in either case and by its beginning, so
    // MARSHALL passes as MARSH, while the same holder on an account starting with 55 gets 02. A
    // swipe of track 2 alone carries no name and gets 02 too.
    const std::vector<Case> cases = {
        {DemoCards::card1Swipe, sends01},
        {track1(DemoCards::card1Account, "marsh/joel"), sends01},
        {track1(DemoCards::card1Account, "MARSHALL/JOEL"), sends01},
        {track1("4501230000000000", "MARSH/JOEL"), sends01},
        {track1(DemoCards::card1Account, "FINCH/NORA"), sends02},
        {DemoCards::card2Swipe, sends02},
        {track1("5500005555555559", "MARSH/JOEL"), sends02},
        {";4012000033330026=29121010000000000000?", sends02}, // no holder on track 2
    };
    // One reader serves all cases, so each swipe also shows that the one before left it ready for
    // more.
    SerialReader msr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swipe);
        EXPECT_EQ(msr.swipe(c.swipe), c.codes);
    }
}

TEST(CardReaderControlLinux, GarbledSwipesSendNothingAndTheNextGoodOneWorks) {
    SerialReader msr;
    for (const std::string& garbled :
         {std::string("%E?"), std::string("%B4012000033330026^MARSH/JOEL"),
          std::string("noise %B4012000033330026^MARSH/JOEL^2912101000?"), std::string(";4012=29?"),
          std::string(1000, '7'), std::string(DemoCards::card1Swipe).erase(49, 1)}) {
        SCOPED_TRACE(garbled.substr(0, 40));
        // Nothing is expected, so every round lasts its full wait; hence 150 ms and not the
        // default 300.
        EXPECT_EQ(msr.swipe(garbled, 150), CallLog{});
    }
    // A good swipe straight after the bad ones shows that nothing of them is left in front of it.
    EXPECT_EQ(msr.swipe(DemoCards::card1Swipe), sends01);
}

TEST(CardReaderControlLinux, TwoSwipesInARowSendTwoCodes) {
    SerialReader msr;
    // Both swipes go out in one write and end in a bare carriage return, so the reader has to
    // split them at that character and cannot rely on pauses or a line feed.
    msr.pty.write(std::string(DemoCards::card1Swipe) + "\r" + DemoCards::card2Swipe + "\r");
    processUntil([&] { return msr.log.size() >= 2; });
    CallLog codes;
    for (const std::string& call : msr.log) {
        if (call.starts_with("player.SetVariable"))
            codes.push_back(call);
    }
    EXPECT_EQ(codes, (CallLog{sends01[0], sends02[0]}));
}

// Claimed, enabled and decoding before it was pulled: so it is once it is back behind its link.
TEST(CardReaderControlLinux, AReaderThatComesBackBehindItsLinkIsTakenAgainAsItWas) {
    TempFolder folder;
    // The reader is given only this link, so the second terminal can have another path and still
    // be found.
    const auto link = folder.path() / "usb-reader";
    auto device = std::make_unique<Pty>();
    std::filesystem::create_symlink(device->path(), link);
    Trace trace((folder.path() / "trace").string());
    EventDispatch dispatch;
    CardReaderControlLinux reader({{"MSR1", "serial:" + link.string()}}, dispatch,
                                  "OPOSMSR1_DataEvent", trace);
    CallLog log;
    FakePlayer player(log);
    FakeWindow window(log);
    CardReaderBridge bridge(reader, player, window);
    reader.on_data_event = [&](int32_t status) { bridge.OPOSMSR1_DataEvent(status); };
    bridge.InitMSR();
    const auto swipe = [&](const std::string& text) {
        log.clear();
        device->write(text + "\r\n");
        processUntil([&] { return !log.empty(); }, 1000);
        // Searches the whole log, because other calls may be recorded beside the code.
        return std::find(log.begin(), log.end(), sends01[0]) != log.end();
    };
    EXPECT_TRUE(swipe(DemoCards::card1Swipe));

    // No line end follows, so these 20 characters are still waiting in the reader when the device
    // goes away.
    device->write(std::string(DemoCards::card1Swipe).substr(0, 20)); // pulled half way through
    processFor(100);
    device.reset();
    std::filesystem::remove(link);
    // Leaves the reader with neither device nor link for a good second, long enough to notice the
    // loss and find nothing to reopen.
    processFor(1200);
    device = std::make_unique<Pty>();
    std::filesystem::create_symlink(device->path(), link);
    // InitMSR is not called again: the reader has to reopen the device from the event loop by
    // itself, and the trace is where that shows.
    ASSERT_TRUE(processUntil(
        [&] { return folder.read("trace").find(R"("op":"reopen")") != std::string::npos; }, 2500));
    EXPECT_TRUE(swipe(DemoCards::card1Swipe)) << "the half swipe is gone, the reader decodes";
    const std::string traced = folder.read("trace");
    EXPECT_NE(traced.find(R"("src":"msr","op":"lost")"), std::string::npos);
    EXPECT_EQ(traced.find(DemoCards::card1Account), std::string::npos);
}

// Start-up goes on without the reader; the log says why once, unless none is configured.
TEST(CardReaderControlLinux, UnconfiguredOrMissingReaderLetsStartupFinish) {
    Trace trace("");
    EventDispatch dispatch;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"serial:/dev/nonexistent",
         "orivance-kiosk: card reader: cannot open /dev/nonexistent: No such file or directory; "
         "no card codes are sent\n"},
        {"usb:/dev/ttyUSB0", "orivance-kiosk: card reader MSR1: \"usb:/dev/ttyUSB0\" is neither "
                             "serial:DEVICE nor evdev:DEVICE; no card codes are sent\n"},
    };
    for (const auto& [address, logged] : cases) {
        CardReaderControlLinux reader({{"MSR1", address}}, dispatch, "OPOSMSR1_DataEvent", trace);
        CallLog log;
        FakePlayer player(log);
        FakeWindow window(log);
        CardReaderBridge bridge(reader, player, window);
        // Captures from here on, so the text compared is what InitMSR writes. The comparison is
        // exact, so a reason logged twice would fail.
        CapturedStderr captured;
        EXPECT_NO_THROW(bridge.InitMSR());
        EXPECT_EQ(captured.text(), logged);
        EXPECT_NE(reader.ClaimDevice(0), CardReaderControlLinux::OPOS_SUCCESS);
    }
}

TEST(CardReaderControlLinux, CardDataReachesNeitherTheTraceNorTheLog) {
    TempFolder folder;
    const auto tracePath = (folder.path() / "trace.jsonl").string();
    // Captures before the reader exists, so its whole life is covered. The inner scope ends the
    // reader and its trace before the file is read.
    CapturedStderr captured;
    {
        SerialReader msr(tracePath);
        // Declared after the reader because it writes to the reader's trace, and so destroyed
        // before it.
        DispatchLog errors(msr.trace);
        msr.dispatch.on_error = [&](const std::string& handler, const std::string& message) {
            errors.report(handler, message);
        };
        msr.player.failing = {"SetVariable"}; // the error report must not carry card data either
        msr.swipe(DemoCards::card1Swipe);
        EXPECT_EQ(msr.reader.AccountNumber(), "") << "wiped once the data event is over";
        // Neither does a swipe that cannot be read: garbled, or longer than any card.
        msr.swipe("%B4012000033330026^MARSH/JOEL^29?");
        // The added zeros alone are as many as maxSwipeLength, so the whole is too long whatever
        // the card's own length.
        msr.swipe(std::string(DemoCards::card1Swipe) + std::string(maxSwipeLength, '0'));
    }
    const std::string logged = captured.text();
    const std::string traced = folder.read("trace.jsonl");
    // Shows first that the swipe was traced at all; an empty file would pass every search below.
    EXPECT_NE(traced.find(R"("op":"data_event")"), std::string::npos);
    // Searches for fragments and for two spellings of the surname, so a shortened account or a
    // reformatted name is found too.
    for (const std::string& secret :
         {std::string(DemoCards::card1Account), std::string("MARSH"), std::string("Marsh"),
          std::string("JOEL"), std::string("2912101"), std::string("40120000")}) {
        EXPECT_EQ(traced.find(secret), std::string::npos) << secret;
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
}

TEST(CardSwipe, ParsesBothTracksAndTheHolderName) {
    const auto swipe = parseSwipe(DemoCards::card1Swipe);
    ASSERT_TRUE(swipe);
    EXPECT_EQ(swipe->accountNumber, DemoCards::card1Account);
    EXPECT_EQ(swipe->cardholderName, "JOEL MARSH");
    // The surname moves behind the given names, while the title after the dot and the padding are
    // dropped: DOE/JOHN Q.MR becomes JOHN Q DOE.
    EXPECT_EQ(parseSwipe(track1("1234", "DOE/JOHN Q.MR    "))->cardholderName, "JOHN Q DOE");
    EXPECT_EQ(parseSwipe(std::string(DemoCards::card1Swipe) + "\r\n")->accountNumber,
              DemoCards::card1Account);
}

// Key events as a keyboard-wedge reader types a text: shift held for shifted characters.
std::vector<input_event> typed(const std::string& text) {
    // The two texts and the codes run in parallel, with 48 entries each: one index is one key. For
    // example, % is at index 4 of shifted, where plain has 5 and codes has KEY_5.
    static const std::string plain = "1234567890-=qwertyuiop[]asdfghjkl;'`\\zxcvbnm,./ ";
    static const std::string shifted = "!@#$%^&*()_+QWERTYUIOP{}ASDFGHJKL:\"~|ZXCVBNM<>? ";
    static const std::array<unsigned, 48> codes = {
        KEY_1,         KEY_2, KEY_3,     KEY_4,         KEY_5,          KEY_6,
        KEY_7,         KEY_8, KEY_9,     KEY_0,         KEY_MINUS,      KEY_EQUAL,
        KEY_Q,         KEY_W, KEY_E,     KEY_R,         KEY_T,          KEY_Y,
        KEY_U,         KEY_I, KEY_O,     KEY_P,         KEY_LEFTBRACE,  KEY_RIGHTBRACE,
        KEY_A,         KEY_S, KEY_D,     KEY_F,         KEY_G,          KEY_H,
        KEY_J,         KEY_K, KEY_L,     KEY_SEMICOLON, KEY_APOSTROPHE, KEY_GRAVE,
        KEY_BACKSLASH, KEY_Z, KEY_X,     KEY_C,         KEY_V,          KEY_B,
        KEY_N,         KEY_M, KEY_COMMA, KEY_DOT,       KEY_SLASH,      KEY_SPACE};
    std::vector<input_event> events;
    const auto key = [&](unsigned code, int value) {
        events.push_back(input_event{{}, EV_KEY, static_cast<__u16>(code), value});
        // A report event follows each key event, as from a real input device, so the decoder has
        // to pass over events that are not keys.
        events.push_back(input_event{{}, EV_SYN, SYN_REPORT, 0});
    };
    for (const char c : text) {
        const size_t at = plain.find(c);
        const bool shift = at == std::string::npos;
        // A character in neither text gives npos, and at() then throws, so a test cannot silently
        // type the wrong key. The space is in both texts and is found in plain first, so it needs
        // no shift.
        const unsigned code = codes.at(shift ? shifted.find(c) : at);
        if (shift)
            key(KEY_LEFTSHIFT, 1);
        key(code, 1);
        key(code, 0);
        if (shift)
            key(KEY_LEFTSHIFT, 0);
    }
    key(KEY_ENTER, 1);
    key(KEY_ENTER, 0);
    return events;
}

TEST(KeyboardWedge, DecodesShiftedCharactersSentinelsAndEnter) {
    for (const std::string& text : {std::string(DemoCards::card1Swipe),
                                    std::string(DemoCards::card2Swipe), std::string("%E?")}) {
        KeyboardWedge keys;
        std::vector<std::string> swipes;
        for (const input_event& event : typed(text)) {
            // A value comes back only when Enter completes a swipe, so comparing the whole list
            // also rules out extra or early ones.
            if (auto swipe = keys.feed(event.type, event.code, event.value))
                swipes.push_back(*swipe);
        }
        EXPECT_EQ(swipes, std::vector<std::string>{text});
    }
    KeyboardWedge keys;
    std::vector<std::string> swipes;
    for (const input_event& event : typed(std::string(400, '1'))) {
        if (auto swipe = keys.feed(event.type, event.code, event.value))
            swipes.push_back(*swipe);
    }
    EXPECT_EQ(swipes, std::vector<std::string>{""}) << "an over-long swipe comes out empty";
}

// A reader pulled half way through a swipe, shift held: once it is back, its next swipe reads.
TEST(KeyboardWedge, AResetForgetsHalfASwipeAndTheShiftKey) {
    KeyboardWedge keys;
    const std::vector<input_event> half = typed("%B4012");
    // The last four events are Enter's press and release with their reports. Typing %B4012 makes
    // 36 events, of which 32 are fed, so the swipe stays unfinished.
    for (size_t i = 0; i + 4 < half.size(); ++i) // up to the last key's release and Enter
        keys.feed(half[i].type, half[i].code, half[i].value);
    keys.feed(EV_KEY, KEY_LEFTSHIFT, 1);
    keys.reset();
    std::vector<std::string> swipes;
    for (const input_event& event : typed(std::string(DemoCards::card1Swipe))) {
        if (auto swipe = keys.feed(event.type, event.code, event.value))
            swipes.push_back(*swipe);
    }
    EXPECT_EQ(swipes, std::vector<std::string>{DemoCards::card1Swipe});
}

} // namespace

} // namespace orivance
