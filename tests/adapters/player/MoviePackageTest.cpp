/*
 * Writes small archives to a temporary folder, opens them as MoviePackage and reads files from
 * them by name. Opening throws MovieError for a file that is no package. A read gives no value for
 * a name it does not serve, and throws MovieError for a file that is damaged or claims too much.
 * The last test puts a package behind PackageSchemeHandler, where these two outcomes become
 * different request errors.
 */
#include "adapters/player/MoviePackage.h"

#include "adapters/player/PackageSchemeHandler.h"
#include "adapters/player/SwfFile.h"
#include "testkit/PackageWriter.h"
#include "testkit/SwfWriter.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/CapturedStderr.h"

#include <gtest/gtest.h>

namespace orivance {

namespace {

TEST(MoviePackage, NamesOnlyTheFilesOfTheArchive) {
    TempFolder folder;
    // The two outside names really are entries of the archive, so getting nothing for them below
    // is a refusal and not a mere absence.
    writePackage(folder.path() / "movie.swf", {{"index.html", "<p>hi"},
                                               {"art/sun.svg", "<svg/>"},
                                               {"../secret.txt", "outside"},
                                               {"/etc/passwd", "absolute"}});
    const MoviePackage package(folder.path() / "movie.swf");
    struct Case {
        std::string name;
        std::optional<std::string> content;
    };
    // Names must match an entry exactly: no case folding, no tidying of "./", "//" or "..", no
    // backslash for a slash, and folders are not files. The name with a zero byte is given its
    // length of 12, since code that stopped at the zero would see a plain index.html.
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

// A presentation that plays Flash movies of its own with an emulator of its own gets them as the
// player's stage gets its movie.
TEST(MoviePackage, ServesActionScript12MoviesWithTheCallbackAndEveryOtherFileAsItIs) {
    TempFolder folder;
    const std::string avm1 = SwfWriter(320, 240).background({1, 2, 3}).showFrame().movie();
    const std::string as3 = SwfWriter(320, 240).as3fscommand("a", "b").showFrame().movie();
    // Without its last four bytes this is no longer a whole movie, so it has to come out unchanged
    // instead of failing the read.
    const std::string cut = avm1.substr(0, avm1.size() - 4);
    writePackage(folder.path() / "movie.swf",
                 {{"index.html", "<p>"}, {"one.swf", avm1}, {"three.swf", as3}, {"cut.bin", cut}});
    const MoviePackage package(folder.path() / "movie.swf");
    // The expected bytes come from SwfFile itself, so this shows that read applies the same
    // change, not what the change consists of.
    EXPECT_EQ(package.read("one.swf"), SwfFile(avm1).withSetVariableCallback());
    EXPECT_EQ(package.read("three.swf"), as3);
    EXPECT_EQ(package.read("cut.bin"), cut);
}

TEST(MoviePackage, RefusesWhatIsNoHtmlPackage) {
    TempFolder folder;
    writePackage(folder.path() / "noindex.swf", {{"main.html", "<p>"}});
    folder.write("flash.swf", "FWS\x08 a Flash movie");
    folder.write("text.swf", "just text");
    struct Case {
        std::string file;
        std::string reason;
    };
    // The first file is never written. The others exist and fail for what is in them, each with
    // its own reason.
    const std::vector<Case> cases{
        {"missing.swf", "cannot read"},
        {"flash.swf", "is a Flash movie"},
        {"text.swf", "is not an HTML5 movie package"},
        {"noindex.swf", "has no index.html at its root"},
    };
    for (const Case& c : cases) {
        try {
            MoviePackage package(folder.path() / c.file);
            // Reached only when the constructor did not throw, which is the failure here.
            ADD_FAILURE() << c.file << " opened";
        } catch (const MovieError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.file << ": " << error.what();
        }
    }
}

// The reason a read fails, or "" when it does not.
std::string readError(const MoviePackage& package, const std::string& name) {
    // The content is dropped, so a name that is not in the package gives "" as well.
    try {
        package.read(name);
        return "";
    } catch (const MovieError& error) {
        return error.what();
    }
}

// Sizes come from the archive, which comes from outside: a claim beyond the limit is refused
// before anything is allocated, and a file is never taken for more or less than it holds.
TEST(MoviePackage, RefusesFilesLargerOrOtherThanTheyClaim) {
    TempFolder folder;
    const std::string small = "0123456789";
    // The third value is the size an entry claims. The ten bytes of small are claimed as 2^40,
    // 0xf0000000, 20 and 4, while index.html tells the truth with 3.
    folder.write("lies.swf", rawZip({{"index.html", "<p>", 3},
                                     {"zip64.bin", small, uint64_t{1} << 40},
                                     {"huge.bin", small, 0xf0000000},
                                     {"short.bin", small, 20},
                                     {"long.bin", small, 4}}));
    // Shows that the huge sizes are claims only: the whole archive stays under 600 bytes.
    ASSERT_LT(std::filesystem::file_size(folder.path() / "lies.swf"), 600u);
    // A real bomb: a small archive that inflates to more than the limit.
    writePackage(
        folder.path() / "bomb.swf",
        {{"index.html", "<p>"}, {"zeros.bin", std::string(MoviePackage::maxFileSize + 1, 0)}});
    ASSERT_LT(std::filesystem::file_size(folder.path() / "bomb.swf"), 200'000u);

    // Both archives open without an error; a false size matters only when that file is read.
    const MoviePackage lies(folder.path() / "lies.swf");
    const MoviePackage bomb(folder.path() / "bomb.swf");
    struct Case {
        // A reference, so both packages must outlive the list of cases.
        const MoviePackage& package;
        std::string name;
        std::string reason;
    };
    // The limit is 64 MiB, 67108864 bytes, and zeros.bin is one byte over it. The claim of
    // 0xf0000000 must be reported as 4026531840, which a signed 32-bit number could not hold.
    const std::vector<Case> cases{
        {lies, "zip64.bin", "zip64.bin claims 1099511627776 bytes, more than the 64 MiB"},
        {lies, "huge.bin", "huge.bin claims 4026531840 bytes"},
        {lies, "short.bin", "short.bin is damaged"},
        {lies, "long.bin", "long.bin is damaged"},
        {bomb, "zeros.bin", "zeros.bin claims 67108865 bytes"},
    };
    for (const Case& c : cases)
        EXPECT_NE(readError(c.package, c.name).find(c.reason), std::string::npos)
            << c.name << ": " << readError(c.package, c.name);
    // The bad entries do not spoil the good one beside them.
    EXPECT_EQ(lies.read("index.html"), "<p>");
}

TEST(MoviePackage, FileFailingItsChecksumIsDamagedAndLoggedOnce) {
    TempFolder folder;
    writePackage(folder.path() / "movie.swf", {{"index.html", "<p>the original page</p>"}}, true);
    std::string bytes = folder.read("movie.swf");
    // Both words have eight letters, so sizes and offsets in the archive still hold and only the
    // checksum can tell.
    bytes.replace(bytes.find("original"), 8, "damaged!");
    folder.write("movie.swf", bytes);
    // Opening succeeds despite the damage, which comes to light on reading.
    const MoviePackage package(folder.path() / "movie.swf");
    EXPECT_NE(readError(package, "index.html").find("index.html is damaged: CRC error"),
              std::string::npos)
        << readError(package, "index.html");

    PackageSchemeHandler handler;
    // The handler is given a pointer; the package is declared first and so is destroyed after it.
    handler.serve("load1", &package);
    // Capturing starts after the direct reads above, so the text holds what the handler's answers
    // log.
    CapturedStderr captured;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(handler.answer("GET", QUrl("movie://load1/index.html")).error,
                  QWebEngineUrlRequestJob::RequestFailed);
    // A file that is not there is told apart from a damaged one.
    EXPECT_EQ(handler.answer("GET", QUrl("movie://load1/other.html")).error,
              QWebEngineUrlRequestJob::UrlNotFound);
    const std::string logged = captured.text();
    // Comparing the whole text proves that three failed requests left one line and the missing
    // file none.
    EXPECT_EQ(logged, "orivance-kiosk: movie: " + (folder.path() / "movie.swf").string() +
                          ": index.html is damaged: CRC error; the page does not get it\n");
}

} // namespace

} // namespace orivance
