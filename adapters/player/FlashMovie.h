#pragma once

#include <filesystem>
#include <string>

namespace orivance {

// A Flash movie file (SWF), read whole and checked before the emulator sees it: its header, and
// for a plain or zlib-compressed movie every tag up to the End tag, so that a truncated or
// damaged file is told apart with a reason. (An LZMA-compressed movie is checked by its header.)
class FlashMovie {
public:
    // True when the file starts as a Flash movie does: "FWS" (plain), "CWS" (zlib) or "ZWS"
    // (LZMA).
    static bool isFlashMovie(const std::filesystem::path& file);

    // Reads and checks the file; throws MovieError saying what is wrong with it.
    explicit FlashMovie(const std::filesystem::path& file);

    // The file as it is, for the emulator.
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

} // namespace orivance
