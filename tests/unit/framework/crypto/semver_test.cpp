/*
 * Checks parse_semver against the semantic versioning grammar. A version is three numeric parts
 * without leading zeros, each fitting in 64 bits, then optional pre-release and build parts. These
 * are dot-separated identifiers of ASCII letters, digits and hyphens, with nothing around the
 * text. compare_precedence orders versions by the numbers and then by pre-release, and ignores
 * build metadata. to_string rebuilds the parsed text.
 */
#include "fw/semver.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fw::parse_semver;

TEST(Semver, ParsesTheFullGrammar) {
    const auto v = parse_semver("4.18.0");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 4u);
    EXPECT_EQ(v->minor, 18u);
    EXPECT_EQ(v->patch, 0u);
    EXPECT_TRUE(v->pre_release.empty());
    EXPECT_TRUE(v->build.empty());

    const auto full = parse_semver("1.0.0-alpha-1.0.x-y+build.007.sha-5114f85");
    ASSERT_TRUE(full);
    // Only the first hyphen starts the pre-release, so "alpha-1" and "x-y" keep theirs. The build
    // part keeps "007", since leading zeros are allowed there.
    EXPECT_EQ(full->pre_release, (std::vector<std::string>{"alpha-1", "0", "x-y"}));
    EXPECT_EQ(full->build, (std::vector<std::string>{"build", "007", "sha-5114f85"}));
    EXPECT_EQ(full->to_string(), "1.0.0-alpha-1.0.x-y+build.007.sha-5114f85");

    // The largest unsigned 64-bit value passes, and one more is among the rejects below.
    EXPECT_TRUE(parse_semver("18446744073709551615.0.0"));
    EXPECT_TRUE(parse_semver("0.0.0+only-build"));
}

TEST(Semver, RejectsMalformedVersions) {
    // "4.18.0-01" fails because a numeric pre-release identifier may not have a leading zero,
    // unlike "007" in a build part.
    for (const char* text : {"",
                             "4",
                             "4.18",
                             "4.18.0.1",
                             "v4.18.0",
                             " 4.18.0",
                             "4.18.0 ",
                             "04.18.0",
                             "4.018.0",
                             "4.18.00",
                             "4.18.-1",
                             "4.18.x",
                             "4..0",
                             "4.18.0-",
                             "4.18.0+",
                             "4.18.0-01",
                             "4.18.0-a..b",
                             "4.18.0-a_b",
                             "4.18.0+a..b",
                             "4.18.0+b+c",
                             "18446744073709551616.0.0",
                             "4.18.0-\xc3\xa9"}) {
        EXPECT_FALSE(parse_semver(text)) << text;
    }
}

TEST(Semver, OrdersByPrecedence) {
    // Each is lower than the next.
    const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                               "1.0.0",      "1.0.1",        "1.9.0",         "1.10.0",
                               "1.11.0",     "2.0.0",        "4.18.0",        "4.18.1-0",
                               "4.18.1-1",   "4.18.1-10",    "4.18.1-9a",     "4.18.1",
                               "10.0.0"};
    // Each pair shows a rule. A pre-release sorts below its release. Numeric identifiers compare
    // as numbers (2 below 11) and below alphanumeric ones ("10" below "9a"). More identifiers win
    // when the shared ones are equal ("alpha" below "alpha.1").
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto a = parse_semver(ascending[i]);
        const auto b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_EQ(fw::compare_precedence(*a, *b), std::strong_ordering::less) << ascending[i];
        EXPECT_EQ(fw::compare_precedence(*b, *a), std::strong_ordering::greater) << ascending[i];
    }
}

TEST(Semver, BuildMetadataDoesNotCount) {
    // The build parts differ, yet precedence is equal.
    EXPECT_EQ(fw::compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b.2")),
              std::strong_ordering::equal);
    EXPECT_EQ(fw::compare_precedence(*parse_semver("1.0.0-rc.1+x"), *parse_semver("1.0.0-rc.1")),
              std::strong_ordering::equal);
}

} // namespace
