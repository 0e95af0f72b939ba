#include "fw/base64.hpp"

#include "sodium_ready.hpp"

#include <sodium.h>

namespace fw {

std::string random_bytes(std::size_t n) {
    detail::ensure_sodium();
    std::string out(n, '\0');
    randombytes_buf(out.data(), out.size());
    return out;
}

} // namespace fw
