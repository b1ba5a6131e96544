#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orivance {

// Why the bytes are not a Flash movie that can be played: what() completes "it ...".
class SwfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A Flash movie (SWF) taken apart: its header, its body decompressed (zlib for "CWS", LZMA for
// "ZWS") and every tag up to the End tag. The bytes come from outside: no length they state is
// allocated on their word beyond maxBodySize.
class SwfFile {
public:
    // Larger than any kiosk movie unpacked; a movie that states or unpacks to more is refused.
    static constexpr uint32_t maxBodySize = uint32_t{64} << 20;

    // True when the bytes start as a Flash movie does: "FWS", "CWS" or "ZWS".
    static bool hasSignature(std::string_view bytes);

    // Parses the whole movie; throws SwfError saying what is wrong with it.
    explicit SwfFile(std::string_view bytes);

    int version() const { return m_version; }
    // An ActionScript 3 movie (FileAttributes says so, or it holds a DoABC tag): the emulator
    // runs it in its other machine, and the frame script below would not run there.
    bool isActionScript3() const { return m_actionScript3; }
    // Whether the movie may make a sound: an ActionScript 1/2 movie only from its sound tags (in
    // its own timeline or a sprite's), an ActionScript 3 one may make samples of its own.
    bool makesSound() const { return m_sound || m_actionScript3; }

    // The movie, in its own compression, with one DoAction tag first in frame 1 (after the
    // header tags) that registers the ExternalInterface callback SetVariable(name, "=" + value),
    // which sets the variable and returns true. Below SWF 9 the emulator hands "" in as "null",
    // hence the "=" the callback strips. Not for ActionScript 3 movies.
    std::string withSetVariableCallback() const;

private:
    char m_kind; // 'F', 'C' or 'Z'
    int m_version;
    std::string m_body;    // everything after the 8-byte header, uncompressed
    size_t m_insertAt = 0; // the body offset of frame 1's first tag that is not a header tag
    bool m_actionScript3 = false;
    bool m_sound = false;
};

} // namespace orivance
