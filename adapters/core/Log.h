#pragma once

#include <string>

namespace orivance {

// One line on stderr, prefixed with the program's name.
void logLine(const std::string& text);

} // namespace orivance
