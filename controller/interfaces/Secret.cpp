#include "controller/interfaces/Secret.h"

namespace orivance {

void wipe(std::string& secret) {
    // Volatile, so that the compiler cannot drop stores to memory that is about to be freed.
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        bytes[i] = '\0';
    secret.clear();
}

} // namespace orivance
