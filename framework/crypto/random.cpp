#include "fw/base64.hpp"
#include "fw/random_id.hpp"

#include "sodium_ready.hpp"

#include <sodium.h>

#include <string>

namespace fw {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex(std::string& out, unsigned char byte) {
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0f];
}

} // namespace

std::string random_bytes(std::size_t n) {
    detail::ensure_sodium();
    std::string out(n, '\0');
    randombytes_buf(out.data(), out.size());
    return out;
}

std::string random_hex(std::size_t bytes) {
    std::string out;
    out.reserve(2 * bytes);
    for (const char c : random_bytes(bytes)) {
        append_hex(out, static_cast<unsigned char>(c));
    }
    return out;
}

std::string uuid_v4() {
    std::string bytes = random_bytes(16);
    // The version (4) and variant (10xx) bits.
    bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3f) | 0x80);
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        append_hex(out, static_cast<unsigned char>(bytes[i]));
    }
    return out;
}

std::string uuid_v4_simple() {
    std::string id = uuid_v4();
    std::erase(id, '-');
    return id;
}

} // namespace fw
