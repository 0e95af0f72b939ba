#include "fw/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const fw::Sha256Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : d) {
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

} // namespace
