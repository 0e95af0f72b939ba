/*
 * Builds a 256-entry table at compile time, holding one bit per encode set for each byte value.
 * Membership tests and percent-encoding read that table, and percent-decoding reverses %XX
 * escapes. utf8_sequence checks the well-formed UTF-8 byte ranges, and is_valid_utf8 and
 * utf8_replace_invalid both walk their input with it.
 */
#include "percent_encode.hpp"

#include <array>

namespace fw::url_detail {
namespace {

// Bytes below 0x20 or above 0x7E are in every set, so c0_control holds exactly those bytes. Each
// other case lists only its printable members; for example '?' is in path but not in query.
constexpr bool in_set(unsigned c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) {
        return true;
    }
    auto any_of = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
    case EncodeSet::c0_control:
        return false;
    case EncodeSet::fragment:
        return any_of(" \"<>`");
    case EncodeSet::query:
        return any_of(" \"#<>");
    case EncodeSet::special_query:
        return any_of(" \"#<>'");
    case EncodeSet::path:
        return any_of(" \"#<>?^`{}");
    case EncodeSet::userinfo:
        return any_of(" \"#<>?^`{}/:;=@[\\]|");
    case EncodeSet::component:
        return any_of(" \"#<>?^`{}/:;=@[\\]|$%&+,");
    case EncodeSet::form_urlencoded:
        return any_of(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
    }
    return true;
}

// One bit per set for each byte value.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        // Bit s of table[c] is set when c is in set number s. The eight sets fit one uint8_t
        // because form_urlencoded is the last enumerator.
        for (unsigned s = 0; s <= static_cast<unsigned>(EncodeSet::form_urlencoded); ++s) {
            if (in_set(c, static_cast<EncodeSet>(s))) {
                table[c] |= static_cast<std::uint8_t>(1u << s);
            }
        }
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();
constexpr char kHex[] = "0123456789ABCDEF";

} // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
    return (kTable[byte] >> static_cast<unsigned>(set)) & 1u;
}

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set, bool space_as_plus) {
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
    // Unchanged bytes are not copied one by one. Each escape first appends the pending run before
    // it, and the append after the loop copies the rest. For 'a b' with path, 'a' is flushed, then
    // '%20' is added, then 'b' is added at the end.
    std::size_t run = 0; // start of the pending run of bytes that stay as they are
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto b = static_cast<unsigned char>(input[i]);
        // With space_as_plus a space becomes '+' even in sets that would otherwise write it as
        // %20.
        const bool plus = space_as_plus && b == ' ';
        if (!plus && (kTable[b] & bit) == 0) {
            continue;
        }
        out.append(input.data() + run, i - run);
        run = i + 1;
        if (plus) {
            out.push_back('+');
        } else {
            const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
            out.append(escaped, 3);
        }
    }
    out.append(input.data() + run, input.size() - run);
}

std::string percent_encode(std::string_view input, EncodeSet set) {
    std::string out;
    out.reserve(input.size());
    percent_encode_append(out, input, set);
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Two hex digits must follow the '%'; otherwise the '%' is copied unchanged, so '%zz' and
        // a trailing '%4' stay as they are, while '%2F' becomes '/'.
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
            is_ascii_hex(input[i + 2])) {
            out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are ill-formed. On 0,
// `maximal` receives the length of the maximal ill-formed subsequence (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& maximal) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = at(i);
    maximal = 1;
    if (b < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    // Second-byte bounds narrow after E0, ED, F0 and F4, which shuts out overlong forms,
    // surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Bare continuation bytes, C0, C1 and F5 upward land here with maximal 1.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            return 0;
        }
        unsigned char c = at(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (c < l || c > h) {
            return 0;
        }
        // maximal counts the lead byte plus each continuation byte accepted so far, so E2 82
        // followed by 'A' returns 0 with maximal 2.
        maximal = k + 1;
    }
    return need + 1;
}

} // namespace

bool is_valid_utf8(std::string_view input) {
    for (std::size_t i = 0; i < input.size();) {
        if (static_cast<unsigned char>(input[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t maximal = 0;
        std::size_t n = utf8_sequence(input, i, maximal);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string utf8_replace_invalid(std::string_view input) {
    std::string out;
    out.reserve(input.size() + 8);
    for (std::size_t i = 0; i < input.size();) {
        std::size_t maximal = 0;
        std::size_t n = utf8_sequence(input, i, maximal);
        if (n == 0) {
            // Each ill-formed subsequence yields one U+FFFD and scanning resumes after it, so E2
            // 82 41 gives U+FFFD followed by 'A'.
            out += "\xEF\xBF\xBD";
            i += maximal;
        } else {
            out.append(input.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace fw::url_detail
