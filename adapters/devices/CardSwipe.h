#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orivance {

// The decoded data of one swipe: secrets, to be wiped once read.
struct CardSwipe {
    std::string accountNumber;
    std::string cardholderName; // "First Surname"
    ~CardSwipe();
};

// Parses the text of one swipe: track 1 (format B) and/or track 2 of ISO/IEC 7813, each with its
// start and end sentinels and an optional LRC. Anything else, or tracks that disagree, is garbled.
std::optional<CardSwipe> parseSwipe(std::string_view text);

// Longest swipe text a reader sends; anything longer is noise.
constexpr size_t maxSwipeLength = 256;

} // namespace orivance
