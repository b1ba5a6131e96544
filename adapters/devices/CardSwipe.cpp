/*
 * Checks the text of a swipe and takes the account number and holder's name out of it.
 * parseSwipe() walks the text with one position that takeTrack() moves past each track, track 1
 * first, while parseTrack1() and parseTrack2() check the fields of the bodies it cuts out. Either
 * track may be missing, but one that is found and malformed rejects the whole swipe. The views
 * point into the caller's text; only the results are copies.
 */
#include "adapters/devices/CardSwipe.h"

#include "controller/interfaces/Secret.h"

#include <algorithm>
#include <cctype>

namespace orivance {

namespace {

bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(c); });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// "SURNAME/FIRST MIDDLE.TITLE" as "FIRST MIDDLE SURNAME".
std::string holderName(std::string_view field) {
    const size_t slash = field.find('/');
    if (slash == std::string_view::npos)
        return std::string(trim(field));
    const std::string_view surname = trim(field.substr(0, slash));
    std::string_view first = field.substr(slash + 1);
    // Without a '.' the whole remainder is kept. "DOE/JANE Q.DR" becomes "JANE Q DOE".
    first = trim(first.substr(0, first.find('.')));
    if (first.empty())
        return std::string(surname);
    return std::string(first) + " " + std::string(surname);
}

bool validAccount(std::string_view pan) {
    return !pan.empty() && pan.size() <= 19 && allDigits(pan);
}

// The body of track 1 between '%' and '?': "B" PAN "^" NAME "^" expiry, service, discretionary.
std::optional<CardSwipe> parseTrack1(std::string_view body) {
    if (body.empty() || body[0] != 'B')
        return std::nullopt;
    const size_t first = body.find('^');
    // A missing first '^' is passed on as npos, so the one test below covers both separators.
    const size_t second = first == std::string_view::npos ? first : body.find('^', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    // In "B1234^DOE/JANE^2512101" the separators are at 5 and 14, which gives "1234", "DOE/JANE"
    // and "2512101".
    const std::string_view pan = body.substr(1, first - 1);
    const std::string_view name = body.substr(first + 1, second - first - 1);
    const std::string_view rest = body.substr(second + 1);
    // Only the seven digits of expiry and service code are checked here; what follows them on
    // track 1 may hold other characters.
    if (!validAccount(pan) || name.size() < 2 || name.size() > 26 || rest.size() < 7 ||
        !allDigits(rest.substr(0, 7)))
        return std::nullopt;
    return CardSwipe{std::string(pan), holderName(name)};
}

// The body of track 2 between ';' and '?': PAN "=" expiry, service, discretionary digits.
std::optional<std::string> parseTrack2(std::string_view body) {
    const size_t separator = body.find('=');
    if (separator == std::string_view::npos)
        return std::nullopt;
    const std::string_view pan = body.substr(0, separator);
    const std::string_view rest = body.substr(separator + 1);
    // Unlike on track 1, everything after the separator must be digits.
    if (!validAccount(pan) || rest.size() < 7 || !allDigits(rest))
        return std::nullopt;
    return std::string(pan);
}

// The body of the track that starts at text[pos] with sentinel start and ends with '?' within
// maxLength characters; pos moves past the end sentinel and the LRC character, if any.
std::optional<std::string_view> takeTrack(std::string_view text, size_t& pos, char start,
                                          size_t maxLength) {
    // Failing leaves pos where it was, so the caller can try the next track at the same place.
    if (pos >= text.size() || text[pos] != start)
        return std::nullopt;
    // The length counts both sentinels: ";1?" at pos 0 has its end at 2 and counts as 3.
    const size_t end = text.find('?', pos + 1);
    if (end == std::string_view::npos || end - pos + 1 > maxLength)
        return std::nullopt;
    const std::string_view body = text.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    if (pos < text.size() && text[pos] != ';' && text[pos] != '%')
        ++pos; // the LRC
    return body;
}

} // namespace

// Runs for temporaries and copies too, so each copy of a swipe wipes its own strings.
CardSwipe::~CardSwipe() {
    wipe(accountNumber);
    wipe(cardholderName);
}

std::optional<CardSwipe> parseSwipe(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    // Measured after the line ending is stripped, so CR and LF do not count towards the limit.
    if (text.size() > maxSwipeLength)
        return std::nullopt;
    size_t pos = 0;
    std::optional<CardSwipe> swipe;
    if (const auto track1 = takeTrack(text, pos, '%', 79)) {
        swipe = parseTrack1(*track1);
        if (!swipe)
            return std::nullopt;
    }
    if (const auto track2 = takeTrack(text, pos, ';', 40)) {
        std::optional<std::string> pan = parseTrack2(*track2);
        // When both tracks are there, their account numbers must be equal.
        if (!pan || (swipe && swipe->accountNumber != *pan)) {
            if (pan)
                wipe(*pan);
            return std::nullopt;
        }
        // Track 2 carries no name, so a swipe with that track alone has an empty one.
        if (!swipe)
            swipe = CardSwipe{*pan, ""};
        wipe(*pan);
    }
    // Also catches a track that is too long or has no '?', because takeTrack() left pos at its
    // start. Empty text passes, but swipe is still empty then.
    if (pos != text.size())
        return std::nullopt; // noise before, between or after the tracks
    return swipe;
}

} // namespace orivance
