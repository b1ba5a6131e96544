#pragma once

#include <string_view>

namespace orivance {

// Whether text contains part anywhere, letter case ignored (ASCII).
bool containsIgnoringCase(std::string_view text, std::string_view part);

} // namespace orivance
