#pragma once

#include <filesystem>
#include <string>

namespace orivance {

// A Flash movie file (SWF), read whole and checked before the emulator sees it: its header, its
// body unpacked and every tag up to the End tag, so that a truncated or damaged file is told
// apart with a reason. An ActionScript 1/2 movie is handed over with the SetVariable callback
// that lets variables reach it while it plays; an ActionScript 3 one as it is.
class FlashMovie {
public:
    // True when the file starts as a Flash movie does: "FWS" (plain), "CWS" (zlib) or "ZWS"
    // (LZMA).
    static bool isFlashMovie(const std::filesystem::path& file);

    // Reads and checks the file; throws MovieError saying what is wrong with it.
    explicit FlashMovie(const std::filesystem::path& file);

    // The movie for the emulator.
    const std::string& bytes() const { return m_bytes; }
    // True when the movie has the callback, and takes variables as it plays.
    bool takesVariablesWhilePlaying() const { return m_callback; }
    // True when the callback wants its values behind a "=" (an empty one would come as "null").
    bool prefixesValues() const { return m_prefixed; }
    // False when the movie has no sound to play: it is shown without any audio.
    bool makesSound() const { return m_sound; }

private:
    std::string m_bytes;
    bool m_callback = false;
    bool m_prefixed = false;
    bool m_sound = true;
};

} // namespace orivance
