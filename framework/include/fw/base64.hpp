// Base64 and hexadecimal codecs, SHA-256 and the random source shared by the framework and the host.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Decodes standard Base64 (RFC 4648 alphabet with "+" and "/") in its one canonical form: the length
// is a multiple of four, "=" appears only as the one or two final characters that complete the last
// group, and the unused low bits of the last data character are zero. Anything else (white space,
// line breaks, the URL-safe alphabet, missing or surplus padding) gives nullopt. The empty text
// decodes to no bytes. The result holds raw bytes.
std::optional<std::string> base64_decode_strict(std::string_view text);

// Standard alphabet, padded with "=".
std::string base64_encode(std::string_view bytes);

// URL-safe alphabet ("-" and "_"), without padding.
std::string base64url_encode_unpadded(std::string_view bytes);

// Two lower-case hexadecimal digits per byte.
std::string hex_encode(std::string_view bytes);

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 of the bytes.
Sha256Digest sha256(std::string_view bytes);

// `n` bytes from the operating system's cryptographic random source.
std::string random_bytes(std::size_t n);

} // namespace fw
