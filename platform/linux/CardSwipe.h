#pragma once

#include <optional>
#include <string>
#include <string_view>

// The decoded data of one swipe: secrets, to be wiped once read.
struct CardSwipe {
    std::string accountNumber;
    std::string cardholderName; // "First Surname"
    ~CardSwipe();
};

// Parses the text of one swipe: track 1 (format B) and/or track 2 of ISO/IEC 7813, each with its
// start and end sentinels and an optional LRC. Anything else, or tracks that disagree, is garbled.
std::optional<CardSwipe> parseSwipe(std::string_view text);

// Turns key events of a keyboard-wedge reader (US layout) into the text of each swipe.
class KeyboardWedge {
public:
    ~KeyboardWedge();

    // Feeds one input event; returns the swipe's text when Enter ends it.
    std::optional<std::string> feed(unsigned type, unsigned code, int value);

private:
    std::string m_text;
    bool m_shift = false;
    bool m_overflow = false;
};

// Longest swipe text a reader sends; anything longer is noise.
constexpr size_t maxSwipeLength = 256;
