/*
 * Encodes bytes as padded standard Base64 or unpadded URL-safe Base64 through libsodium, making
 * sure the library is ready first, and as lowercase hex by hand.
 */
#include "fw/base64.hpp"

#include "sodium_ready.hpp"

#include <sodium.h>

namespace fw {
namespace {

std::string encode(std::string_view bytes, int variant) {
    detail::ensure_sodium();
    // The encoded length macro counts the terminating NUL that libsodium writes.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    // Drops the NUL libsodium wrote: 3 input bytes in the standard variant need 5 bytes, 4
    // characters plus the NUL, and leave 4.
    out.pop_back();
    return out;
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode_unpadded(std::string_view bytes) {
    return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string hex_encode(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // High nibble first: the byte 0xA5 gives "a5".
        out += digits[byte >> 4];
        out += digits[byte & 0x0f];
    }
    return out;
}

} // namespace fw
