#pragma once

#include <cstdint>

namespace orivance::presenceValues {

// What the visitor sensor reads on its port; any other value means neither.
inline constexpr int16_t kioskEmpty = 175;
inline constexpr int16_t visitorPresent = 143;

} // namespace orivance::presenceValues
