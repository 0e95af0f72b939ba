/*
 * Draws random bytes from libsodium and turns them into hex strings or into version 4 UUID text
 * built from 16 such bytes.
 */
#include "fw/base64.hpp"
#include "fw/random_id.hpp"

#include "sodium_ready.hpp"

#include <sodium.h>

#include <string>

namespace fw {

std::string random_bytes(std::size_t n) {
    detail::ensure_sodium();
    std::string out(n, '\0');
    randombytes_buf(out.data(), out.size());
    return out;
}

std::string random_hex(std::size_t bytes) {
    return hex_encode(random_bytes(bytes));
}

std::string uuid_v4() {
    std::string bytes = random_bytes(16);
    // The version (4) and variant (10xx) bits.
    bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3f) | 0x80);
    std::string out = hex_encode(bytes);
    // The 16 bytes give 32 hex characters. Each position counts the dashes already inserted, which
    // yields groups of 8-4-4-4-12.
    for (const std::size_t at : {8, 13, 18, 23}) {
        out.insert(at, 1, '-');
    }
    return out;
}

std::string uuid_v4_simple() {
    std::string id = uuid_v4();
    // Leaves the 32 hex characters with no separators.
    std::erase(id, '-');
    return id;
}

} // namespace fw
