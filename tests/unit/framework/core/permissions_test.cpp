/*
 * Checks two permission rules. First, wildcard matching of window labels, where "*" stands for any
 * run of characters, none included, the pattern must cover the whole label, and case counts.
 * Second, call_permitted, which allows a command only when one of its grants names the calling
 * window and fits the page: local grants hold on the app's own pages, and remote grants hold only
 * on URLs their test accepts. Unknown commands are refused.
 */
#include "fw/permissions.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WildcardMatch, MatchesWholeLabelsCaseSensitively) {
    struct Case {
        const char* pattern;
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"controls", "controls", true},
        {"controls", "Controls", false},
        {"controls", "controlsx", false},
        {"controls", "xcontrols", false},
        {"workspace-*", "workspace-", true},
        {"workspace-*", "workspace-acme", true},
        {"workspace-*", "workspace", false},
        {"workspace-*", "Workspace-acme", false},
        {"*", "", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"**", "anything", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fw::wildcard_match(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
    }
}

TEST(CallPermitted, LocalAndRemoteGrantsMatchTheirOwnPages) {
    fw::GrantMap grants;
    fw::CommandGrant local;
    local.windows = {"controls"};
    fw::CommandGrant remote;
    remote.local = false;
    remote.windows = {"workspace-*"};
    // rfind from position 0 only compares the start, so this accepts exactly the URLs with this
    // prefix.
    remote.remote = [](std::string_view url) { return url.rfind("https://service.test/", 0) == 0; };
    grants["local_only"] = {local};
    grants["remote_only"] = {remote};

    // The last argument says whether the page is the app's own. A local grant fails on a remote
    // page even from an allowed window.
    EXPECT_TRUE(fw::call_permitted(grants, "local_only", "controls", "nuvek://app/index.html", true));
    EXPECT_FALSE(fw::call_permitted(grants, "local_only", "controls", "https://service.test/x", false));
    EXPECT_FALSE(fw::call_permitted(grants, "local_only", "workspace-a", "nuvek://app/index.html", true));
    EXPECT_TRUE(fw::call_permitted(grants, "remote_only", "workspace-a", "https://service.test/x", false));
    EXPECT_FALSE(fw::call_permitted(grants, "remote_only", "workspace-a", "https://other.test/x", false));
    EXPECT_FALSE(fw::call_permitted(grants, "remote_only", "controls", "https://service.test/x", false));
    EXPECT_FALSE(fw::call_permitted(grants, "unknown", "controls", "nuvek://app/index.html", true));
}

} // namespace
