#pragma once

#include <string>

namespace orivance {

// Overwrites a secret (card data) before its memory is let go, then empties it.
void wipe(std::string& secret);

} // namespace orivance
