#pragma once

#include <array>
#include <string_view>

namespace orivance::movieNames {

// The two movies of the program folder: the town the visitor walks through, and the attract
// loop shown while nobody is there. The fleet may deploy a replacement for either.
inline constexpr std::string_view town = "ORtown.swf";
inline constexpr std::string_view attract = "intro.swf";
inline constexpr std::array all{town, attract};

} // namespace orivance::movieNames
