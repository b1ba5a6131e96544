/*
 * Checks the range of a numeric result before handing it on, so callers get an exception instead
 * of a meaningless value.
 */
#include "controller/Conversions.h"

#include "controller/interfaces/RuntimeError.h"

#include <cmath>

namespace orivance {

int16_t CInt(double value) {
    const double rounded = std::nearbyint(value); // the default rounding mode is to nearest, even
    // Negating the range test makes NaN throw too, since NaN fails both comparisons.
    if (!(rounded >= INT16_MIN && rounded <= INT16_MAX))
        throw RuntimeError(RuntimeError::Overflow, "Overflow");
    return static_cast<int16_t>(rounded);
}

float CSng(double value) {
    const float narrowed = static_cast<float>(value);
    if (!std::isfinite(narrowed))
        throw RuntimeError(RuntimeError::Overflow, "Overflow");
    return narrowed;
}

// Rounds downwards, so -2.5 gives -3.
double Int(double value) { return std::floor(value); }

} // namespace orivance
