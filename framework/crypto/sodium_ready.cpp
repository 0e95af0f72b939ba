#include "sodium_ready.hpp"

#include <sodium.h>

#include <stdexcept>

namespace fw::detail {

void ensure_sodium() {
    // Static initialisation is thread-safe; sodium_init itself is idempotent.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

} // namespace fw::detail
