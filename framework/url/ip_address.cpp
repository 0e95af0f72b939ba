/*
 * Parses and serializes the IP addresses found in URL hosts. IPv4 takes one to four dot-separated
 * parts, each decimal, "0x" hexadecimal or leading-zero octal, and the last part fills all of the
 * bytes that remain. IPv6 is read left to right into eight 16-bit pieces: "::" marks where zero
 * pieces are inserted afterwards, and a dotted IPv4 tail fills the last two pieces. Serializing
 * IPv6 writes lower-case hex without leading zeros and replaces the first longest run of two or
 * more zero pieces with "::".
 */
#include "ip_address.hpp"

#include "percent_encode.hpp"

#include <vector>

namespace fw::url_detail {
namespace {

// Any value above 2^32 already fails the range checks, so clamping at 2^40 never changes whether a
// part is accepted.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;

// Parses one IPv4 part: decimal, "0x" hexadecimal or "0" octal. Values beyond 2^40 are clamped,
// which keeps every range check below exact without big integers.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    // "0x" alone leaves nothing after the prefix, so the loop does not run and the part reads as
    // 0; "010" is octal 8 and "08" fails on the digit 8.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) {
            return std::nullopt;
        }
        // The value is at most 2^40 before this step, so multiplying by at most 16 cannot overflow
        // 64 bits.
        value = value * radix + static_cast<unsigned>(digit);
        if (value > kTooLarge) {
            value = kTooLarge;
        }
    }
    return value;
}

// Empty parts are kept: "1..2" gives "1", "", "2", and an empty input gives one empty part.
std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

} // namespace

bool ends_in_a_number(std::string_view input) {
    std::size_t end = input.size();
    if (end > 0 && input[end - 1] == '.') {
        --end; // a trailing dot leaves an empty last part, which is dropped
    }
    std::string_view trimmed = input.substr(0, end);
    std::size_t dot = trimmed.rfind('.');
    std::string_view last = dot == std::string_view::npos ? trimmed : trimmed.substr(dot + 1);
    // Digits-only last parts count, and so do parts that parse as IPv4 numbers, such as "0x1f" or
    // "0x"; an empty input leaves an empty last part, which does not parse, so it is not a number.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    // Only one trailing empty part is dropped: "1.2.3.4." keeps four parts, while "1.2.3.4.."
    // keeps five and is rejected.
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::uint64_t numbers[4] = {};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto n = parse_ipv4_number(parts[i]);
        if (!n) {
            return std::nullopt;
        }
        numbers[i] = *n;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    std::uint64_t last = numbers[parts.size() - 1];
    // With n parts the last one may fill 5 - n bytes: one part must be below 2^32, two below 2^24
    // and four below 2^8, so "192.168.257" is accepted with 257 as its last two bytes.
    if (last >= (std::uint64_t{1} << (8 * (5 - parts.size())))) {
        return std::nullopt;
    }
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // Part i goes into the byte at bits 24 - 8i, above the bytes held by the last part.
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) {
            out.push_back('.');
        }
    }
    return out;
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto c = [&]() -> int { return p < input.size() ? static_cast<unsigned char>(input[p]) : -1; };
    // A leading colon is only accepted as the start of "::"; `compress` records the piece where
    // the zeros will go.
    if (c() == ':') {
        if (p + 1 >= input.size() || input[p + 1] != ':') {
            return std::nullopt;
        }
        p += 2;
        compress = ++piece;
    }
    while (c() != -1) {
        if (piece == 8) {
            return std::nullopt;
        }
        if (c() == ':') {
            // A second "::" is rejected.
            if (compress != -1) {
                return std::nullopt;
            }
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits are read; a fifth digit is then neither ':' nor the end and is
        // rejected below.
        while (length < 4 && c() != -1 && is_ascii_hex(static_cast<char>(c()))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c())));
            ++p;
            ++length;
        }
        if (c() == '.') {
            if (length == 0) {
                return std::nullopt;
            }
            // The digits just read as hex are given back to be reread as decimal; the tail needs
            // two pieces, so it may not start later than piece 6.
            p -= static_cast<std::size_t>(length);
            if (piece > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (c() != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                // Each part must start with a digit, a leading zero followed by more digits fails
                // ("01"), and values above 255 fail.
                if (c() == -1 || !is_ascii_digit(static_cast<char>(c()))) {
                    return std::nullopt;
                }
                while (c() != -1 && is_ascii_digit(static_cast<char>(c()))) {
                    int number = c() - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (c() == ':') {
            ++p;
            // A single ':' must be followed by more input, so a trailing "1:" fails while "1::"
            // does not.
            if (c() == -1) {
                return std::nullopt;
            }
        } else if (c() != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        // The pieces read after "::" are moved to the end: for "1::2", piece is 2 and compress is
        // 1, so address[7] swaps with address[1], giving 1,0,0,0,0,0,0,2.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces is compressed.
    int best_start = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char kHexLower[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) {
            continue;
        }
        ignore0 = false;
        // The run writes ":" after the previous piece's own colon, or "::" at the start; ignore0
        // then skips the rest of the run. This gives "1::2", "::1" and "1::".
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        unsigned v = address[i];
        char buf[4];
        int n = 0;
        // The hex digits are produced lowest first into buf and then written in reverse, without
        // leading zeros.
        do {
            buf[n++] = kHexLower[v & 0xF];
            v >>= 4;
        } while (v != 0);
        while (n > 0) {
            out.push_back(buf[--n]);
        }
        if (i != 7) {
            out.push_back(':');
        }
    }
    return out;
}

} // namespace fw::url_detail
