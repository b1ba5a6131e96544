#pragma once

namespace orivance {

// The two demonstration cards, as a reader sends one swipe of each: tracks 1 and 2 of
// ISO/IEC 7813. Card 1 is the first demonstration card (its account number holds "01").
namespace DemoCards {

inline constexpr const char* card1Account = "4012000033330026";
inline constexpr const char* card1Swipe =
    "%B4012000033330026^MARSH/JOEL^2912101000000000000?;4012000033330026=29121010000000000000?";

inline constexpr const char* card2Account = "5500005555555559";
inline constexpr const char* card2Swipe =
    "%B5500005555555559^FINCH/NORA^2912201000000000000?;5500005555555559=29122010000000000000?";

} // namespace DemoCards

} // namespace orivance
