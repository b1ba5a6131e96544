// The Flash movie reader and the SetVariable rewriting on random and mutated movies: whatever it
// takes apart must come out as a movie it takes apart again, of the same version, with a length
// that tells the truth; ActionScript 3 movies are never rewritten.

#include "adapters/player/SwfFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace orivance;

namespace {

uint32_t statedLength(const std::string& movie) {
    uint32_t value = 0;
    for (int i = 7; i >= 4; --i)
        value = value << 8 | static_cast<unsigned char>(movie[i]);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const SwfFile movie(bytes);
        if (movie.isActionScript3())
            return 0;
        const std::string rewritten = movie.withSetVariableCallback();
        const SwfFile again(rewritten);
        if (again.version() != movie.version() || again.isActionScript3() ||
            rewritten.substr(0, 3) != bytes.substr(0, 3))
            std::abort();
        if (rewritten[0] == 'F' && statedLength(rewritten) != rewritten.size())
            std::abort();
    } catch (const SwfError&) {
        // Refused with a reason: what the player shows as a black screen.
    }
    return 0;
}
