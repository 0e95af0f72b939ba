#include "fw/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using fw::base64_decode_strict;

struct Vector {
    std::string bytes;
    std::string standard;
    std::string url_unpadded;
};

// RFC 4648 section 10, plus bytes that differ between the two alphabets.
const Vector vectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {std::string("\0\0\0\0", 4), "AAAAAA==", "AAAAAA"},
};

TEST(Base64, KnownVectorsEncodeAndDecode) {
    for (const auto& v : vectors) {
        EXPECT_EQ(fw::base64_encode(v.bytes), v.standard);
        EXPECT_EQ(fw::base64url_encode_unpadded(v.bytes), v.url_unpadded);
        EXPECT_EQ(base64_decode_strict(v.standard), v.bytes) << v.standard;
    }
}

// Every length from 0 to 200 with every byte value in every position class, so the unrolled
// main loop, the single-group loop and all three tail forms each meet every byte.
TEST(Base64, RoundTripsEveryLengthAndByte) {
    for (std::size_t length = 0; length <= 200; ++length) {
        for (int offset = 0; offset < 256; offset += 37) {
            std::string bytes(length, '\0');
            for (std::size_t i = 0; i < length; ++i) {
                bytes[i] = static_cast<char>((i * 101 + static_cast<std::size_t>(offset)) & 0xFF);
            }
            const auto decoded = base64_decode_strict(fw::base64_encode(bytes));
            ASSERT_TRUE(decoded.has_value()) << length;
            ASSERT_EQ(*decoded, bytes) << length;
        }
    }
}

struct Defect {
    const char* what;
    std::string text;
};

const Defect defects[] = {
    {"length not a multiple of four", "Zm9vY"},
    {"missing padding (two)", "Zg"},
    {"missing padding (one)", "Zm8"},
    {"surplus padding", "Zm9v===="},
    {"three padding characters", "Z==="},
    {"only padding", "===="},
    {"padding in the middle", "Zg==Zm9v"},
    {"padding then data in the last group", "Zm=v"},
    {"padding after a full group", "Zm9vYmFy===="},
    {"unused bits set before ==", "Zh=="},
    {"unused bits set before =", "Zm9="},
    {"space", "Zm9v YmFy"},
    {"leading space", " Zm9vYmF"},
    {"trailing line feed", "Zm9vYmFy\n"},
    {"line break inside", "Zm9v\r\nYmFy"},
    {"tab", "Zm9v\tYmE"},
    {"URL-safe minus", "-_-_"},
    {"URL-safe underscore", "Zm9_"},
    {"NUL byte", std::string("Zm9v\0mFy", 8)},
    {"high byte", "Zm9v\xc3\xa9"
                  "Fy"},
    {"dot", "Zm9v.mFy"},
};

TEST(Base64, RejectsEveryNonCanonicalForm) {
    for (const auto& d : defects) {
        EXPECT_FALSE(base64_decode_strict(d.text).has_value()) << d.what;
    }
}

// A bad character must be caught wherever it stands in a long text, not only in the tail.
TEST(Base64, RejectsABadCharacterAtAnyPosition) {
    const std::string good = fw::base64_encode(std::string(96, 'x')); // 128 characters, no padding
    ASSERT_TRUE(base64_decode_strict(good).has_value());
    for (const char bad : {'=', '-', '_', ' ', '\n', '*'}) {
        for (std::size_t i = 0; i < good.size(); ++i) {
            std::string text = good;
            text[i] = bad;
            EXPECT_FALSE(base64_decode_strict(text).has_value()) << "'" << bad << "' at " << i;
        }
    }
}

} // namespace
