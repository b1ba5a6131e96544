// Deployed movies: checked before they replace anything, then chosen over the program folder's.

#include "adapters/player/DeployedMovies.h"

#include "testkit/PackageWriter.h"
#include "testkit/SwfWriter.h"
#include "testkit/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace orivance {

namespace {

namespace fs = std::filesystem;

// Returns the bytes of a zip holding these files. The archive is made in the folder's root and
// removed again, so it never mixes with what a store leaves behind.
std::string package(const TempFolder& folder, const std::map<std::string, std::string>& files) {
    const fs::path file = folder.path() / "made.zip";
    writePackage(file, files);
    const std::string content = folder.read("made.zip");
    fs::remove(file);
    return content;
}

TEST(DeployedMovies, StoresOnlyMoviesThePlayerCanOpenAndNeverHalfOfOne) {
    TempFolder folder;
    const fs::path program = folder.path() / "program";
    fs::create_directories(program);
    const DeployedMovies movies(folder.path() / "movies", program);
    const std::string good = package(folder, {{"index.html", "<p>new"}});
    const auto stored = movies.store("ORtown.swf", good);
    ASSERT_TRUE(stored.ok) << stored.reason;
    EXPECT_EQ(stored.sha256.size(), 64u);
    EXPECT_EQ(movies.sha256("ORtown.swf"), stored.sha256);
    // A movie that was never stored has no hash, rather than an empty one.
    EXPECT_EQ(movies.sha256("intro.swf"), std::nullopt);
    const std::string flash = SwfWriter(320, 240).background({0, 0, 0}).showFrame().movie();
    EXPECT_TRUE(movies.store("intro.swf", flash).ok);
    // A Flash movie is checked as deeply as the player checks it: header, body, every tag.
    const auto stub = movies.store("intro.swf", std::string("FWS\x0a\x10\0\0\0", 8));
    // The stub is 8 bytes long, but its length field, 10 00 00 00 in little-endian order, claims
    // 16. The explicit count of 8 keeps the zero bytes in the string.
    EXPECT_FALSE(stub.ok);
    EXPECT_NE(stub.reason.find("a Flash movie that cannot be played"), std::string::npos)
        << stub.reason;
    EXPECT_NE(stub.reason.find("shorter than its header says"), std::string::npos) << stub.reason;
    // The refused stub had the same name as the movie stored just before, which must survive byte
    // for byte.
    EXPECT_EQ(folder.read("movies/intro.swf"), flash);

    std::string damagedData = good;
    damagedData[damagedData.find("<p>new")] = '!'; // no longer matches its CRC
    std::string damagedDirectory = good;
    // An entry of the zip's central directory begins with PK\x01\x02 and has its CRC-32 at offset
    // 16. The XOR changes that byte whatever it was, while the file's data stays intact.
    damagedDirectory[damagedDirectory.rfind("PK\x01\x02") + 16] ^= 0x55; // the CRC on record
    // The packed Flash movie claims 0x7fffffff bytes, almost 2 GiB, in a file of 72. The last two
    // rows bring good content, so only their names can get them refused; names are compared with
    // case.
    const struct {
        const char* what;
        std::string name;
        std::string content;
    } refused[] = {
        {"no index.html", "ORtown.swf", package(folder, {{"main.html", "<p>"}})},
        {"damaged data", "ORtown.swf", damagedData},
        {"a damaged directory", "ORtown.swf", damagedDirectory},
        {"random bytes", "ORtown.swf", std::string(5000, '\x9c')},
        {"a Flash movie cut short", "ORtown.swf", flash.substr(0, flash.size() - 3)},
        {"a Flash movie that unpacks to more than 64 MiB", "ORtown.swf",
         std::string("CWS\x0a\xff\xff\xff\x7f", 8) + std::string(64, '\0')},
        {"empty", "ORtown.swf", ""},
        {"over 64 MiB", "ORtown.swf", std::string(DeployedMovies::maxSize + 1, 'F')},
        {"another name", "ortown.swf", good},
        {"a path", "../ORtown.swf", good},
    };
    // Most rows aim at ORtown.swf, where the good package already lies, so a store that wrote
    // before checking would show below.
    for (const auto& c : refused) {
        const auto result = movies.store(c.name, c.content);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_FALSE(result.reason.empty()) << c.what;
    }
    // The good copy is still there, and nothing was left behind.
    EXPECT_EQ(folder.read("movies/ORtown.swf"), good);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder.path() / "movies")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        ++files;
    }
    // These are ORtown.swf and the intro.swf stored from the Flash bytes.
    EXPECT_EQ(files, 2u);
    // This is where "../ORtown.swf" would have landed from the movies folder.
    EXPECT_FALSE(fs::exists(folder.path() / "ORtown.swf"));
}

TEST(DeployedMovies, ReplaceOnlyTheProgramFoldersTwoMovies) {
    TempFolder folder;
    const fs::path program = folder.path() / "program";
    fs::create_directories(program);
    const DeployedMovies movies(folder.path() / "movies", program);
    // The program folder is empty here, so choose hands the path back without needing a file
    // there.
    EXPECT_EQ(movies.choose(program / "ORtown.swf"), program / "ORtown.swf"); // none deployed
    ASSERT_TRUE(movies.store("ORtown.swf", package(folder, {{"index.html", "x"}})).ok);
    EXPECT_EQ(movies.choose(program / "ORtown.swf"), folder.path() / "movies" / "ORtown.swf");
    // The choice is made per movie: deploying ORtown.swf leaves intro.swf with the program's path.
    EXPECT_EQ(movies.choose(program / "intro.swf"), program / "intro.swf");
    // The same file name outside the program folder is not swapped, though a deployed ORtown.swf
    // exists.
    EXPECT_EQ(movies.choose(folder.path() / "ORtown.swf"), folder.path() / "ORtown.swf");
}

} // namespace

} // namespace orivance
