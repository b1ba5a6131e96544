// The card reader's parsers on anything: the track parser on raw text, and the keyboard-wedge
// decoder on a stream of key events whose swipes go on to the track parser.

#include "adapters/devices/CardSwipe.h"
#include "adapters/devices/KeyboardWedge.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <linux/input-event-codes.h>

using namespace orivance;

namespace {

// What any swipe the parser accepts must look like.
void check(const std::optional<CardSwipe>& swipe) {
    if (!swipe)
        return;
    const std::string& account = swipe->accountNumber;
    if (account.empty() || account.size() > 19 ||
        !std::all_of(account.begin(), account.end(), [](char c) { return std::isdigit(c); }))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        const std::string text = input.ConsumeRemainingBytesAsString();
        check(parseSwipe(text));
        return 0;
    }
    KeyboardWedge wedge;
    while (input.remaining_bytes() > 0) {
        // Mostly key events of the keys a reader types, sometimes anything at all.
        const bool any = input.ConsumeProbability<float>() < 0.1f;
        const unsigned type = any ? input.ConsumeIntegral<uint16_t>() : EV_KEY;
        const unsigned code = any ? input.ConsumeIntegral<uint16_t>()
                                  : input.ConsumeIntegralInRange<unsigned>(0, KEY_KPENTER);
        const int value = any ? input.ConsumeIntegral<int>() : input.ConsumeIntegralInRange(0, 2);
        if (const auto text = wedge.feed(type, code, value)) {
            if (text->size() > maxSwipeLength)
                std::abort(); // the wedge never hands on more than a swipe can hold
            check(parseSwipe(*text));
        }
    }
    return 0;
}
