// The service-origin pattern of the remote command grants.
#include "remote_origin_pattern.hpp"
#include "service_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nuvek::service_origin;

std::string host() {
    return std::string(nuvek::service_host());
}

// Parses a source text the caller expects to be valid; a parse failure is recorded as a non-fatal
// failure that shows the source and the parser's error.
nuvek::RemoteOriginPattern build(const std::string& source) {
    auto pattern = nuvek::parse_origin_pattern(source);
    EXPECT_TRUE(pattern.ok()) << source << ": " << (pattern ? "" : pattern.error());
    return std::move(pattern).value();
}

// The default pattern keeps the https protocol and the service host exact and leaves the port
// empty, so only the scheme's default port is accepted; credentials, path, query and fragment are
// wildcards.
TEST(RemoteOriginPattern, Components) {
    auto pattern = nuvek::parse_remote_origin_pattern();
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    EXPECT_EQ(pattern->source(), service_origin());
    const fw::UrlPattern& p = pattern->pattern();
    EXPECT_EQ(p.protocol(), "https");
    EXPECT_EQ(p.username(), "*");
    EXPECT_EQ(p.password(), "*");
    EXPECT_EQ(p.hostname(), host());
    EXPECT_EQ(p.port(), "");
    EXPECT_EQ(p.pathname(), "*");
    EXPECT_EQ(p.search(), "*");
    EXPECT_EQ(p.hash(), "*");
}

TEST(RemoteOriginPattern, Matches) {
    auto pattern = nuvek::parse_remote_origin_pattern();
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    const struct {
        std::string url;
        bool matches;
    } cases[] = {
        {service_origin(), true},
        {service_origin() + "/", true},
        {service_origin() + "/org/acme/app?x=1#frag", true},
        {service_origin() + "?q", true},
        {"https://" + host() + ":443/app", true},
        {"https://user:pw@" + host() + "/app", true},
        {"https://" + host() + ":8443/app", false},
        {"http://" + host() + "/", false},
        {"https://www." + host() + "/", false},
        {"https://evil" + host() + "/", false},
        {"https://" + host() + ".evil.example/", false},
        {"https://example.com/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pattern->matches(c.url), c.matches) << c.url;
    }
}

// With or without a trailing slash, the origin yields the same path, search, hash and port
// components. An explicit "/app" replaces the path wildcard: "/app?x#y" still matches because
// search and hash stay wildcards, but "/app/x" and "/" do not.
TEST(RemoteOriginPattern, TrailingSlashGivesTheSamePatternAndAPathRestricts) {
    auto plain = build(service_origin());
    auto slash = build(service_origin() + "/");
    EXPECT_EQ(slash.pattern().pathname(), plain.pattern().pathname());
    EXPECT_EQ(slash.pattern().search(), plain.pattern().search());
    EXPECT_EQ(slash.pattern().hash(), plain.pattern().hash());
    EXPECT_EQ(slash.pattern().port(), plain.pattern().port());

    auto app = build(service_origin() + "/app");
    EXPECT_EQ(app.pattern().pathname(), "/app");
    EXPECT_TRUE(app.matches(service_origin() + "/app?x#y"));
    EXPECT_FALSE(app.matches(service_origin() + "/app/x"));
    EXPECT_FALSE(app.matches(service_origin() + "/"));
}

// Both failures come back through ok() on the result: text with no protocol, and a URL whose path
// "(" the matcher cannot compile.
TEST(RemoteOriginPattern, TextWithoutProtocolIsAnError) {
    EXPECT_FALSE(nuvek::parse_origin_pattern("/app").ok());
    EXPECT_FALSE(nuvek::parse_origin_pattern("https://" + host() + "/(").ok()); // the matcher's compile error
}

} // namespace
