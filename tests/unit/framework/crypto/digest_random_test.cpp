/*
 * Checks sha256 against fixed digests of the empty string, "abc" and a million 'a's, printed with
 * the local hex helper. Also checks that random_bytes, uuid_v4, uuid_v4_simple and random_hex give
 * the asked length and lower-case form, and differ between calls.
 */
#include "fw/base64.hpp"
#include "fw/random_id.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

std::string hex(const fw::Sha256Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : d) {
        // Each byte becomes two digits, high nibble first: 0xAB gives "ab".
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(hex(fw::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(fw::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(fw::sha256(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(RandomBytes, GivesTheLengthAskedForAndFreshBytes) {
    EXPECT_TRUE(fw::random_bytes(0).empty());
    const auto a = fw::random_bytes(32);
    const auto b = fw::random_bytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b); // equal by chance with probability 2^-256
    EXPECT_NE(a, std::string(32, '\0'));
}

TEST(RandomIds, HaveTheirFormsInLowerCaseAndAreFresh) {
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    // This is the uuid form with its dashes removed: the version digit 4 and the variant digit 8,
    // 9, a or b keep their places.
    const std::regex simple("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
    const std::regex hex("^[0-9a-f]{32}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string a = fw::uuid_v4(), b = fw::uuid_v4_simple(), c = fw::random_hex(16);
        EXPECT_TRUE(std::regex_match(a, uuid)) << a;
        EXPECT_TRUE(std::regex_match(b, simple)) << b;
        EXPECT_TRUE(std::regex_match(c, hex)) << c;
        seen.insert({a, b, c});
    }
    // Three ids per round over 200 rounds give 600 only if no id repeats. random_hex counts bytes,
    // so 3 below gives six digits.
    EXPECT_EQ(seen.size(), 600u);
    EXPECT_EQ(fw::random_hex(0), "");
    EXPECT_EQ(fw::random_hex(3).size(), 6u);
}

} // namespace
