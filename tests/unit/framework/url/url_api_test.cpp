// The parts of the URL and URL pattern interfaces that the conformance data does not reach.
#include <fw/url.hpp>
#include <fw/url_pattern.hpp>

#include <gtest/gtest.h>

namespace {

// Appending first re-serialises the existing query in form encoding, which is why %7e comes back
// as %7E. It then adds each pair with spaces as + and reserved characters percent-encoded, and
// keeps the fragment.
TEST(UrlApi, AppendQueryPairsReserialisesTheQuery) {
    auto url = fw::Url::parse("https://h.test/p?a=1&b=%7e#frag");
    ASSERT_TRUE(url);
    url->append_query_pairs({{"org", "acme corp"}, {"redirect", "/org/acme/app?x=1&y"}});
    EXPECT_EQ(url->href(),
              "https://h.test/p?a=1&b=%7E&org=acme+corp&redirect=%2Forg%2Facme%2Fapp%3Fx%3D1%26y#frag");

    auto bare = fw::Url::parse("https://h.test/p");
    // An empty list leaves a URL without a query still without one; it does not add an empty "?".
    bare->append_query_pairs({});
    EXPECT_EQ(bare->query(), std::nullopt);
    bare->append_query_pairs({{"k", "\xC3\xA9"}});
    EXPECT_EQ(bare->href(), "https://h.test/p?k=%C3%A9");
}

// Serialisation leaves * bare but escapes ~ ! ' ( ). Parsing the text back must return the same
// pairs, including the empty name and value.
TEST(UrlApi, FormUrlencodedRoundTrip) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"a b", "c+d"}, {"", ""}, {"=&", "%"}, {"\xE2\x80\xA0", "~!'()*"}};
    const std::string text = fw::form_urlencoded_serialize(pairs);
    EXPECT_EQ(text, "a+b=c%2Bd&=&%3D%26=%25&%E2%80%A0=%7E%21%27%28%29*");
    EXPECT_EQ(fw::form_urlencoded_parse(text), pairs);
}

// Ill-formed UTF-8 in the path or query is read as replacement characters, which are then
// percent-encoded. The same bytes in the host make parsing fail.
TEST(UrlApi, InvalidUtf8InputReadsAsReplacementCharacter) {
    auto url = fw::Url::parse("https://h.test/\xFF\xC3?\xE2\x82");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), "/%EF%BF%BD%EF%BF%BD");
    EXPECT_EQ(url->query(), "%EF%BF%BD");
    EXPECT_FALSE(fw::Url::parse("https://h\xFF.test/"));
}

// parse_constructor_string only splits the text into components. Here pathname is edited before
// create() compiles it, and :rest* then captures "a/b" across the slash. The empty port pattern
// rejects port 444.
TEST(UrlPatternApi, ComponentsCanBeSetBeforeCompiling) {
    auto init = fw::UrlPattern::parse_constructor_string("https://h.test/app");
    ASSERT_TRUE(init) << init.error();
    EXPECT_EQ(init->protocol, "https");
    EXPECT_EQ(init->hostname, "h.test");
    EXPECT_EQ(init->port, "");
    EXPECT_EQ(init->pathname, "/app");
    EXPECT_EQ(init->search, std::nullopt);
    init->pathname = "/app/:rest*";
    auto pattern = fw::UrlPattern::create(*init);
    ASSERT_TRUE(pattern) << pattern.error();
    auto match = pattern->exec("https://h.test/app/a/b?q");
    ASSERT_TRUE(match);
    ASSERT_EQ(match->pathname.groups.size(), 1u);
    EXPECT_EQ(match->pathname.groups[0].second, "a/b");
    EXPECT_FALSE(pattern->test(*fw::Url::parse("https://h.test:444/app")));
}

TEST(UrlPatternApi, ErrorsCarryAText) {
    auto bad_regexp = fw::UrlPattern::parse("https://h.test/(a");
    ASSERT_FALSE(bad_regexp);
    EXPECT_FALSE(bad_regexp.error().empty());
    // A relative pattern string fails without a base URL and compiles with one.
    EXPECT_FALSE(fw::UrlPattern::parse("/relative"));
    EXPECT_TRUE(fw::UrlPattern::parse("/relative", "https://h.test"));
}

} // namespace
