// Percent-encode sets and UTF-8 helpers shared by the URL parser and the URL pattern matcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fw::url_detail {

enum class EncodeSet : std::uint8_t {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `input` with every byte of the set written as %XX. Bytes of multi-byte UTF-8 sequences are
// in every set, so encoding byte by byte equals encoding code point by code point.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus = false);
inline void percent_encode_append(std::string& out, char c, EncodeSet set) {
    percent_encode_append(out, std::string_view(&c, 1), set);
}
std::string percent_encode(std::string_view input, EncodeSet set);

std::string percent_decode(std::string_view input);

bool is_valid_utf8(std::string_view input);
// Replaces each maximal ill-formed subsequence with U+FFFD (the WHATWG decoder's behaviour).
std::string utf8_replace_invalid(std::string_view input);

inline bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_alnum(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
inline bool is_ascii_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
int hex_value(char c);

} // namespace fw::url_detail
