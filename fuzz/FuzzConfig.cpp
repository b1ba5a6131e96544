// The configuration reader on random INI text: it either reads every known key or refuses the
// text with a message naming it; nothing else.

#include "adapters/core/Config.h"

#include <cstdlib>
#include <string_view>

using namespace orivance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const Config config = Config::fromText(text, "fuzz.conf");
        for (const char* key :
             {"window/mode", "serial/COM1", "msr/MSR1", "ports/device", "printer/output",
              "drives/C", "shop/host", "shop/page", "diagnostics/trace"})
            config.value(key);
        config.drives();
    } catch (const ConfigError& error) {
        if (std::string_view(error.what()).find("fuzz.conf") == std::string_view::npos)
            std::abort();
    }
    return 0;
}
