/*
 * Finds one text inside another by comparing their characters in lower case.
 */
#include "controller/TextSearch.h"

#include <algorithm>
#include <cctype>

namespace orivance {

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    const auto equal = [](char a, char b) {
        // The casts matter because tolower is undefined for negative char values.
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), part.begin(), part.end(), equal) != text.end();
}

} // namespace orivance
