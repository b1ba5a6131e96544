// Flash movies taken apart and given the SetVariable callback: what changes, what never does.

#include "adapters/player/SwfFile.h"

#include "adapters/player/FlashMovie.h"
#include "adapters/player/MovieFiles.h"
#include "testkit/SwfWriter.h"
#include "testkit/TempFolder.h"

#include <QByteArray>

#include <cstdint>
#include <gtest/gtest.h>

namespace orivance {

namespace {

using Packing = SwfWriter::Packing;

// Reads the length that a SWF header states in bytes 4 to 7, least significant byte first.
// Starting at byte 7 lets each shift make room for the next lower byte, so 2C 01 00 00 gives
// 0x012C, 300.
uint32_t stated(const std::string& movie) {
    uint32_t value = 0;
    // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and its ones would
    // overwrite the higher bytes already gathered.
    for (int i = 7; i >= 4; --i)
        value = value << 8 | static_cast<unsigned char>(movie[i]);
    return value;
}

// The tags go out in the order of these calls, so the background comes before the frame's script.
// The offset arithmetic in the first test rests on that order.
SwfWriter sample(int version) {
    SwfWriter movie(320, 240);
    movie.version(version).background({1, 2, 3}).fscommand("first", "frame").showFrame();
    return movie;
}

TEST(SwfFile, TheCallbackGoesFirstInFrameOneAfterTheHeaderTagsAndNothingElseChanges) {
    const std::string plain = sample(8).movie();
    const std::string rewritten = SwfFile(plain).withSetVariableCallback();
    EXPECT_EQ(rewritten.substr(0, 4), plain.substr(0, 4));
    // The stated length counts the whole unpacked file, its 8 header bytes included, so it has to
    // grow with the callback.
    EXPECT_EQ(stated(rewritten), rewritten.size());
    // Header (8 bytes), stage rectangle (8 bytes at this size), rate and frame count (4), the
    // background (5), then the callback, then the rest as it was.
    const size_t at = 8 + 8 + 4 + 5;
    // Stops the test here, as the unsigned subtraction below would wrap round if the movie had not
    // grown.
    ASSERT_GT(rewritten.size(), plain.size());
    const size_t added = rewritten.size() - plain.size();
    // The comparison starts at byte 8 because the length before it has changed. The frame count
    // lies in this range, so the callback may not add a frame.
    EXPECT_EQ(rewritten.substr(8, at - 8), plain.substr(8, at - 8));
    EXPECT_EQ(rewritten.substr(at + added), plain.substr(at));
    // A tag opens with 16 bits, low byte first: the code in the upper ten, the length in the lower
    // six. A long DoAction reads 0x033F, and 0x033F >> 6 is 12.
    const unsigned head = static_cast<unsigned char>(rewritten[at]) |
                          static_cast<unsigned char>(rewritten[at + 1]) << 8;
    EXPECT_EQ(head >> 6, 12u) << "a DoAction tag";
    // It parses again as the same kind of movie.
    const SwfFile again(rewritten);
    EXPECT_EQ(again.version(), 8);
    EXPECT_FALSE(again.isActionScript3());

    // The compressed ones unpack to the same body.
    const std::string zlib = SwfFile(sample(8).movie(Packing::zlib)).withSetVariableCallback();
    EXPECT_EQ(zlib.substr(0, 4), std::string("CWS\x08", 4));
    // A packed movie also states its unpacked length, so both must agree however small the packed
    // file is.
    EXPECT_EQ(stated(zlib), stated(rewritten));
    // qUncompress wants the unpacked length in front, most significant byte first.
    const uint32_t body = stated(zlib) - 8;
    const std::string length{static_cast<char>(body >> 24), static_cast<char>(body >> 16),
                             static_cast<char>(body >> 8), static_cast<char>(body)};
    // A damaged stream makes qUncompress return an empty array, which fails this comparison too.
    EXPECT_EQ(qUncompress(QByteArray::fromStdString(length + zlib.substr(8))).toStdString(),
              rewritten.substr(8));
    const std::string lzma = SwfFile(sample(8).movie(Packing::lzma)).withSetVariableCallback();
    EXPECT_EQ(lzma.substr(0, 4), std::string("ZWS\x08", 4));
    EXPECT_EQ(stated(lzma), stated(rewritten));
    EXPECT_NO_THROW(SwfFile{lzma});
}

TEST(SwfFile, EachVersionGetsItsVariantOfTheCallback) {
    struct Case {
        int version;
        bool hiddenNames; // below SWF 8 the emulator hides ExternalInterface until asked
        bool prefixed;    // below SWF 9 the value comes behind a "="
    };
    // The versions straddle both limits: going from 7 to 8 drops the unhiding, from 8 to 9 the
    // prefix. Version 8 alone has one without the other.
    for (const Case c : {Case{6, true, true}, Case{7, true, true}, Case{8, false, true},
                         Case{9, false, false}, Case{10, false, false}}) {
        // The movie is left unpacked so that the names in its script can be found as plain text.
        const std::string movie = SwfFile(sample(c.version).movie()).withSetVariableCallback();
        EXPECT_EQ(movie.find("ASSetPropFlags") != movie.npos, c.hiddenNames) << c.version;
        EXPECT_EQ(movie.find("substr") != movie.npos, c.prefixed) << c.version;
        EXPECT_NE(movie.find("addCallback"), movie.npos);
    }
}

TEST(SwfFile, AnActionScript3MovieIsServedByteForByte) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The bytes sought below start with the tag head 0x1144, code 69 with a body of 4 bytes, so +
    // 2 lands on the flags. The explicit 6 keeps the zeros in the search string.
    std::string doAbcOnly = SwfWriter(320, 240).as3fscommand("x", "y").showFrame().movie();
    // The same script without the FileAttributes flag: the DoABC tag alone says so.
    doAbcOnly[doAbcOnly.find(std::string("\x44\x11\x08\0\0\0", 6)) + 2] = '\0';
    for (const Case& c :
         {Case{"flag.swf", SwfWriter(320, 240).as3fscommand("x", "y").showFrame().movie()},
          Case{"packed.swf",
               SwfWriter(320, 240).as3fscommand("x", "y").showFrame().movie(Packing::lzma)},
          Case{"abc.swf", doAbcOnly}}) {
        const FlashMovie movie(folder.write(c.name, c.bytes));
        EXPECT_EQ(movie.bytes(), c.bytes) << c.name;
        EXPECT_FALSE(movie.takesVariablesWhilePlaying()) << c.name;
    }
    // The counterpart: a version 6 movie does take variables, and below SWF 9 it wants them
    // prefixed.
    const FlashMovie avm1(folder.write("avm1.swf", sample(6).movie()));
    EXPECT_TRUE(avm1.takesVariablesWhilePlaying());
    EXPECT_TRUE(avm1.prefixesValues());
}

TEST(SwfFile, AMovieMakesASoundOnlyFromItsSoundTagsOrAsAnActionScript3One) {
    struct Case {
        const char* name;
        std::string bytes;
        bool sound;
    };
    SwfWriter streaming(320, 240);
    // The sound sits inside the sprite, so looking through the movie's top-level tags alone would
    // miss it.
    streaming.streamingSprite(2).place(2, 1, 0, 0).showFrame();
    for (const Case& c : {
             Case{"silent", sample(8).movie(Packing::zlib), false},
             Case{"tone", SwfWriter(320, 240).tone(1).showFrame().movie(), true},
             Case{"stream in a sprite", streaming.movie(), true},
             Case{"ActionScript 3", SwfWriter(320, 240).as3fscommand("x", "y").showFrame().movie(),
                  true},
         })
        EXPECT_EQ(SwfFile(c.bytes).makesSound(), c.sound) << c.name;
    TempFolder folder;
    EXPECT_FALSE(FlashMovie(folder.write("silent.swf", sample(6).movie())).makesSound());
    EXPECT_TRUE(
        FlashMovie(folder.write("tone.swf", SwfWriter(320, 240).tone(1).showFrame().movie()))
            .makesSound());
}

TEST(SwfFile, LyingHeadersAreRefusedWithoutTakingTheMemoryTheyClaim) {
    const std::string body = sample(8).movie().substr(8);
    // Builds the 8 header bytes with any length wanted, in the byte order that stated() reads: 20
    // becomes 14 00 00 00.
    const auto header = [](const char* kind, uint32_t length) {
        std::string out = std::string(kind) + '\x08';
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(length >> (8 * i));
        return out;
    };
    const std::string zlib = sample(8).movie(Packing::zlib).substr(8);
    std::string hugeDictionary = sample(8).movie(Packing::lzma);
    // In an LZMA movie the packed length follows the header in bytes 8 to 11, and byte 12 is the
    // first property byte, which puts the dictionary size at 13 to 16.
    for (int i = 13; i < 17; ++i)
        hugeDictionary[i] = '\xff'; // a 4 GiB dictionary in the LZMA properties
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason;
    };
    // A length of maxBodySize + 8 still passes the range check, so those two movies fail later, on
    // their contents. A length of 20 leaves 12 bytes for a stream that unpacks to more. Lengths 9
    // and 17 cut the body off before its tags, although the bytes are in the file.
    for (const Case& c : {
             Case{"4 GiB plain", header("FWS", 0xffffffff) + body, "impossible length"},
             Case{"64 MiB plain", header("FWS", SwfFile::maxBodySize + 8) + body, "shorter"},
             Case{"64 MiB packed", header("CWS", SwfFile::maxBodySize + 8) + zlib, "damaged"},
             Case{"more than packed", header("CWS", 20) + zlib, "damaged"},
             Case{"below its header", header("FWS", 8) + body, "impossible length"},
             Case{"no tags", header("FWS", 9) + body, "End tag"},
             Case{"stage only", header("FWS", 8 + 9) + body, "End tag"},
         }) {
        // Only SwfError is caught, so running out of memory would fail the test instead of passing
        // for a refusal.
        try {
            const SwfFile taken{c.bytes};
            ADD_FAILURE() << c.what << " was taken";
        } catch (const SwfError& error) {
            // The reason is compared as well, so a movie refused by a different check than the one
            // meant fails its case.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
    // A dictionary larger than the movie is never needed, and never allocated.
    EXPECT_NO_THROW(SwfFile{hugeDictionary});
}

} // namespace

} // namespace orivance
