#include "adapters/core/Log.h"

#include <cstdio>

namespace orivance {

void logLine(const std::string& text) {
    std::fprintf(stderr, "orivance-kiosk: %s\n", text.c_str());
}

} // namespace orivance
