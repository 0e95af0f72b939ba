// Table-driven strict Base64 decoder. Each of the four characters of a group is looked up in its own
// table that already holds the character's six bits at their place in the three output bytes, so a
// group costs four loads, three ORs and one 32-bit store. An invalid character maps to a value with
// bit 24 set; those bits are ORed over the whole input and checked once at the end.
#include "fw/base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace fw {
namespace {

static_assert(std::endian::native == std::endian::little, "the group store assumes little endian");

constexpr std::uint32_t invalid = 0x01FFFFFF;

constexpr int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

using Table = std::array<std::uint32_t, 256>;

// Position 0..3 of the character within its group. The group's 24 bits are
// s0 << 18 | s1 << 12 | s2 << 6 | s3; byte k of the little-endian store is output byte k.
constexpr Table make_table(int position) {
    Table t{};
    for (int c = 0; c < 256; ++c) {
        const int s = sextet(static_cast<unsigned char>(c));
        if (s < 0) {
            t[c] = invalid;
            continue;
        }
        const auto v = static_cast<std::uint32_t>(s);
        switch (position) {
        case 0:
            t[c] = v << 2;
            break;
        case 1:
            t[c] = (v >> 4) | ((v & 0x0F) << 12);
            break;
        case 2:
            t[c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
            break;
        default:
            t[c] = v << 16;
            break;
        }
    }
    return t;
}

constexpr Table d0 = make_table(0);
constexpr Table d1 = make_table(1);
constexpr Table d2 = make_table(2);
constexpr Table d3 = make_table(3);

inline std::uint32_t group(const unsigned char* in) {
    return d0[in[0]] | d1[in[1]] | d2[in[2]] | d3[in[3]];
}

} // namespace

std::optional<std::string> base64_decode_strict(std::string_view text) {
    const std::size_t n = text.size();
    if (n == 0) {
        return std::string{};
    }
    if (n % 4 != 0) {
        return std::nullopt;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t groups = n / 4;

    // The last group decides the length: "xx==" gives one byte, "xxx=" two, "xxxx" three.
    const unsigned char* last = in + n - 4;
    std::size_t tail_bytes = 3;
    if (last[3] == '=') {
        tail_bytes = last[2] == '=' ? 1 : 2;
    }

    std::string out;
    out.resize((groups - 1) * 3 + tail_bytes);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());

    // Every full group but the last is stored as four bytes; the fourth lands on the next group's
    // first byte (or the tail's), which is written afterwards, so the buffer is never overrun.
    std::uint32_t bad = 0;
    std::size_t g = 0;
    for (; g + 4 < groups; g += 4) {
        const std::uint32_t w0 = group(in + g * 4);
        const std::uint32_t w1 = group(in + g * 4 + 4);
        const std::uint32_t w2 = group(in + g * 4 + 8);
        const std::uint32_t w3 = group(in + g * 4 + 12);
        bad |= w0 | w1 | w2 | w3;
        std::memcpy(dst + g * 3, &w0, 4);
        std::memcpy(dst + g * 3 + 3, &w1, 4);
        std::memcpy(dst + g * 3 + 6, &w2, 4);
        std::memcpy(dst + g * 3 + 9, &w3, 4);
    }
    for (; g + 1 < groups; ++g) {
        const std::uint32_t w = group(in + g * 4);
        bad |= w;
        std::memcpy(dst + g * 3, &w, 4);
    }

    // The tail: padding stands only here, and the bits the padding drops must be zero.
    std::uint32_t w = d0[last[0]] | d1[last[1]];
    if (tail_bytes == 1) {
        // s1's low four bits would start the second byte.
        if ((w & 0xF000) != 0) {
            return std::nullopt;
        }
    } else {
        w |= d2[last[2]];
        if (tail_bytes == 2) {
            // s2's low two bits would start the third byte.
            if ((w & 0xC00000) != 0) {
                return std::nullopt;
            }
        } else {
            w |= d3[last[3]];
        }
    }
    bad |= w;
    if ((bad & 0xFF000000) != 0) {
        return std::nullopt;
    }
    unsigned char tail[4];
    std::memcpy(tail, &w, 4);
    std::memcpy(dst + (groups - 1) * 3, tail, tail_bytes);
    return out;
}

} // namespace fw
