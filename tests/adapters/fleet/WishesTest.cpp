/*
 * Feeds JSON payloads to Wish::parse, which answers with either a Wish or a text saying why not,
 * and then puts wishes to a WishBook kept in a file. The book is asked first with isNewer and told
 * with record; a second book on the same file must give the same answers.
 */
#include "adapters/fleet/Wishes.h"

#include "testkit/TempFolder.h"

#include <gtest/gtest.h>

namespace orivance {

namespace {

// Has the length of a SHA-256 in hex, which a deployed wish must carry to be taken.
const std::string hash(64, 'a');

TEST(Wish, PayloadsThatAreNotAWishForTheirTopicsMovieAreRefused) {
    const struct Case {
        const char* movie;
        std::string payload;
        bool taken;
    } cases[] = {
        {"ORtown.swf", R"({"wish":5,"movie":"ORtown.swf","source":"program"})", true},
        {"ORtown.swf",
         R"({"wish":1767225600000,"movie":"ORtown.swf","source":"deployed","sha256":")" + hash +
             "\"}",
         true},
        {"intro.swf", R"({"wish":5,"movie":"ORtown.swf","source":"program"})", false},
        {"other.swf", R"({"wish":5,"movie":"other.swf","source":"program"})", false},
        {"ORtown.swf", R"({"movie":"ORtown.swf","source":"program"})", false},
        {"ORtown.swf", R"({"wish":"5","movie":"ORtown.swf","source":"program"})", false},
        {"ORtown.swf", R"({"wish":5.5,"movie":"ORtown.swf","source":"program"})", false},
        {"ORtown.swf", R"({"wish":-3,"movie":"ORtown.swf","source":"program"})", false},
        {"ORtown.swf", R"({"wish":5,"movie":"ORtown.swf","source":"deployed"})", false},
        {"ORtown.swf",
         R"({"wish":5,"movie":"ORtown.swf","source":"deployed","sha256":"../../etc"})", false},
        {"ORtown.swf", R"({"wish":5,"movie":"ORtown.swf","source":"elsewhere"})", false},
        {"ORtown.swf", "not json", false},
        {"ORtown.swf", std::string(5000, ' ') + R"({"wish":5,"movie":"ORtown.swf"})", false},
    };
    // A matching name is not enough: other.swf agrees with its payload and is refused all the
    // same.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.substr(0, 100));
        const auto wish = Wish::parse(c.movie, c.payload);
        EXPECT_EQ(std::holds_alternative<Wish>(wish), c.taken);
        if (const auto* why = std::get_if<std::string>(&wish)) {
            EXPECT_FALSE(why->empty());
        }
    }
}

TEST(WishBook, OnlyANewerWishPerMovieIsTakenAndTheBookOutlivesARestart) {
    TempFolder folder;
    const auto file = folder.path() / "movies" / ".wishes";
    const Wish town{1000, "ORtown.swf", true, {}};
    {
        WishBook book(file);
        EXPECT_TRUE(book.isNewer(town));
        book.record(town);
        EXPECT_FALSE(book.isNewer(town)); // the same wish again
        // The number alone decides: 999 is below 1000, so another source and hash do not help.
        EXPECT_FALSE(book.isNewer({999, "ORtown.swf", false, hash}));
        EXPECT_TRUE(book.isNewer({999, "intro.swf", true, {}})); // another movie's own
        // Only asked, not recorded, which is why 1001 still counts as newer after the restart.
        EXPECT_TRUE(book.isNewer({1001, "ORtown.swf", false, hash}));
    }
    // The first book is gone by now, so what this one knows comes from the file.
    WishBook restarted(file);
    EXPECT_FALSE(restarted.isNewer(town));
    EXPECT_TRUE(restarted.isNewer({1001, "ORtown.swf", true, {}}));
}

} // namespace

} // namespace orivance
