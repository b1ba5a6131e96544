#pragma once

#include <chrono>

namespace orivance {

// How long a test waits for something that is bound to happen: long enough for a loaded two-core
// machine under the sanitizers, where a web engine's first page can take tens of seconds. A wait
// that runs out is a failure, never a pass, so this costs nothing while all goes well.
inline constexpr std::chrono::milliseconds patience{60'000};

} // namespace orivance
