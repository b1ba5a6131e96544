#pragma once

#include <cstdint>

namespace orivance {

// The run time's numeric conversions, with its errors.

// Rounds to the nearest integer, halves to the even neighbour; throws Overflow outside 16 bits.
int16_t CInt(double value);

// Narrows to single precision; throws Overflow when the result is not finite.
float CSng(double value);

// The largest whole number not greater than the value.
double Int(double value);

} // namespace orivance
