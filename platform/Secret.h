#pragma once

#include <string>

// Overwrites a secret (card data) before its memory is let go, then empties it.
void wipe(std::string& secret);
