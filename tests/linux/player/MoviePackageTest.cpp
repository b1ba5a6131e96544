/*
 * Opens movie packages and checks which names can be read from them and which files are refused.
 * Reading answers an unknown or unsuitable name with an empty optional, while opening a file that
 * is no package throws a MovieError whose text gives the reason.
 */
#include "platform/linux/player/MoviePackage.h"

#include "tests/linux/support/PackageWriter.h"
#include "tests/linux/support/TempFolder.h"

#include <gtest/gtest.h>

namespace orivance {

namespace {

TEST(MoviePackage, NamesOnlyTheFilesOfTheArchive) {
    TempFolder folder;
    // The last two entries really are in the archive under names that lead out of it. Reading them
    // must still give nothing, so being listed is not enough.
    writePackage(folder.path() / "movie.swf", {{"index.html", "<p>hi"},
                                               {"art/sun.svg", "<svg/>"},
                                               {"../secret.txt", "outside"},
                                               {"/etc/passwd", "absolute"}});
    const MoviePackage package(folder.path() / "movie.swf");
    struct Case {
        std::string name;
        std::optional<std::string> content;
    };
    // Names match exactly: no folders, other letter case, dot segments, doubled slashes or
    // backslashes. The name with a NUL is 12 bytes long, and a comparison that stopped at the NUL
    // would take it for index.html.
    const std::vector<Case> cases{
        {"index.html", "<p>hi"},
        {"art/sun.svg", "<svg/>"},
        {"art", std::nullopt},
        {"art/", std::nullopt},
        {"Index.html", std::nullopt},
        {"../secret.txt", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"art/../index.html", std::nullopt},
        {"./index.html", std::nullopt},
        {"art//sun.svg", std::nullopt},
        {"art\\sun.svg", std::nullopt},
        {std::string("index.html\0x", 12), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(package.read(c.name), c.content) << c.name;
}

TEST(MoviePackage, RefusesWhatIsNoHtmlPackage) {
    TempFolder folder;
    writePackage(folder.path() / "noindex.swf", {{"main.html", "<p>"}});
    // The space after \x08 ends the escape; without it the following a would be read as another
    // hex digit.
    folder.write("flash.swf", "FWS\x08 a Flash movie");
    folder.write("text.swf", "just text");
    struct Case {
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"missing.swf", "cannot read"},
        {"flash.swf", "is a Flash movie"},
        {"text.swf", "is not an HTML5 movie package"},
        {"noindex.swf", "has no index.html at its root"},
    };
    for (const Case& c : cases) {
        try {
            MoviePackage package(folder.path() / c.file);
            // Reached only when the constructor did not throw. ADD_FAILURE records this and lets
            // the loop go on to the remaining files.
            ADD_FAILURE() << c.file << " opened";
        } catch (const MovieError& error) {
            // Only a part of the message is compared, so the wording around the reason may change.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.file << ": " << error.what();
        }
    }
}

} // namespace

} // namespace orivance
