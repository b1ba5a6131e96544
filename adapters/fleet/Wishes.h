#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace orivance {

// What an operator wishes a kiosk to show in place of one movie: a deployed copy named by its
// hash, or the program folder's own.
struct Wish {
    int64_t wish = 0; // when it was made, milliseconds since the epoch: the newer wins
    std::string movie;
    bool program = false; // the program folder's movie, else the deployed copy below
    std::string sha256;

    // The wish of a desired/<movie> payload, or why it is not one.
    static std::variant<Wish, std::string> parse(const std::string& movie,
                                                 std::string_view payload);
};

// The newest wish applied for each movie, kept in a file so that no older one is applied after
// a restart either: an old retained wish never wins over a newer one. One thread's.
class WishBook {
public:
    explicit WishBook(std::filesystem::path file);

    bool isNewer(const Wish& wish) const;
    // Remembers the wish as the newest for its movie, on disk before it returns.
    void record(const Wish& wish);

private:
    std::filesystem::path m_file;
    std::map<std::string, int64_t> m_newest;
};

} // namespace orivance
