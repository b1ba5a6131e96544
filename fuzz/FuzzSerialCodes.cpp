// The serial code bridge on random bytes, split at random receive-event boundaries, through a
// fake serial control: each receive event gives exactly one code, "11" when the text read first
// holds "11", else "12".

#include "controller/SerialCodeBridge.h"
#include "testkit/VariablePlayer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <fuzzer/FuzzedDataProvider.h>

using namespace orivance;

namespace {

// Stands in for the serial port: the harness sets the event code and queues the texts, and the
// line settings are fixed because no setter but PortOpen has an effect.
class FakeSerial : public SerialControl {
public:
    void CommPort(int16_t) override {}
    int16_t CommPort() const override { return 1; }
    void Settings(const std::string&) override {}
    std::string Settings() const override { return "9600,N,8,1"; }
    void RThreshold(int16_t) override {}
    int16_t RThreshold() const override { return 1; }
    void PortOpen(bool open) override { m_open = open; }
    bool PortOpen() const override { return m_open; }
    int16_t CommEvent() const override { return event; }
    // Each call hands out one queued text whole, so a second read within the same event gets
    // different text from the first; an empty queue reads as "".
    std::string Input() override {
        if (pending.empty())
            return "";
        std::string text = std::move(pending.front());
        pending.pop_front();
        return text;
    }

    int16_t event = comEvReceive;
    std::deque<std::string> pending; // what successive reads return

private:
    bool m_open = false;
};

class FakePlayer : public VariablePlayer {
public:
    // Records every code in order, so the harness can count how many one event produced.
    void SetVariable(const std::string& name, const std::string& value) override {
        if (name != "receive")
            std::abort();
        codes.push_back(value);
    }

    std::vector<std::string> codes;
};

// The two digits must be adjacent: "0110" matches, "1 1" does not. Lower-casing works on a copy
// and leaves digits alone.
bool holds11(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text.find("11") != text.npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    FakeSerial serial;
    FakePlayer player;
    SerialCodeBridge bridge(serial, player);
    bridge.OpenPort();
    size_t receives = 0;
    while (input.remaining_bytes() > 0) {
        // One event: its code (mostly a receive) and what the port holds for each read.
        serial.event = input.ConsumeProbability<float>() < 0.8f ? SerialControl::comEvReceive
                                                                : input.ConsumeIntegral<int16_t>();
        // Texts left unread by the previous event must not become this event's first read.
        serial.pending.clear();
        const int reads = input.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < reads; ++i)
            serial.pending.push_back(input.ConsumeRandomLengthString(64));
        // Copied before the handler runs, since Input() removes it from the queue. With no reads
        // queued it is "", so "12" is expected.
        const std::string first = serial.pending.empty() ? "" : serial.pending.front();
        const size_t before = player.codes.size();
        bridge.MSComm1_OnComm();
        // Tests the code itself, as the random draw can also yield comEvReceive.
        if (serial.event != SerialControl::comEvReceive) {
            if (player.codes.size() != before)
                std::abort();
            continue;
        }
        ++receives;
        // The count is compared first, so back() is never called on an empty list.
        if (player.codes.size() != before + 1 ||
            player.codes.back() != (holds11(first) ? "11" : "12"))
            std::abort();
    }
    // Also catches a code sent outside an event, such as while the port was being opened.
    if (player.codes.size() != receives)
        std::abort();
    bridge.ClosePort();
    return 0;
}
