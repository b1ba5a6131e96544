#pragma once

#include <string_view>

namespace orivance::movieCodes {

// The movie variable the bridges hand their codes in.
inline constexpr std::string_view variable = "receive";
// The card bridge's: the first demonstration card, any other card.
inline constexpr std::string_view firstCard = "01";
inline constexpr std::string_view otherCard = "02";
// The serial bridge's: the device's input held "11", or it did not.
inline constexpr std::string_view serialMatch = "11";
inline constexpr std::string_view serialOther = "12";

inline constexpr bool isCardCode(std::string_view value) {
    return value == firstCard || value == otherCard;
}

inline constexpr bool isSerialCode(std::string_view value) {
    return value == serialMatch || value == serialOther;
}

} // namespace orivance::movieCodes
