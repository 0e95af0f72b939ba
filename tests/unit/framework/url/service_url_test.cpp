// The service URL rules on URLs as the parser produces them.
#include "service_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nuvek::service_origin;

// One input text and the boolean that the predicate under test must return for it. The origin
// table and the external-URL table both use it.
struct UrlCase {
    std::string url;
    bool expected;
};

// A parse failure is recorded as a test failure that names the text. A default-constructed Url is
// then returned so the rest of the table still runs.
fw::Url parse(const std::string& text) {
    auto url = fw::Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url.value_or(fw::Url{});
}

// Converts the service host to std::string so that cases can be built with operator+.
std::string host() {
    return std::string(nuvek::service_host());
}

// The origin text is the https scheme and the bare host, with no port, path or trailing slash.
TEST(ServiceUrl, ServiceOriginText) {
    EXPECT_EQ(service_origin(), "https://" + host());
}

// Only https on the default port, with no user or password part and exactly the service host,
// counts. An explicit :443 passes because it equals the default. Another port, scheme, subdomain,
// prefix, suffix or trailing dot fails.
TEST(ServiceUrl, IsServiceOrigin) {
    const std::vector<UrlCase> cases = {
        {service_origin(), true},
        {service_origin() + "/org/acme/app?x=1#y", true},
        {"https://" + host() + ":443/anything", true},
        {"HTTPS://" + host() + "/", true}, // the parser lower-cases scheme and host
        {"https://" + host() + ":8443/", false},
        {"http://" + host() + "/", false},
        {"https://user@" + host() + "/", false},
        {"https://:secret@" + host() + "/", false},
        {"https://user:@" + host() + "/", false},
        {"https://www." + host() + "/", false},
        {"https://x" + host() + "/", false},
        {"https://" + host() + ".evil.example/", false},
        {"https://" + host() + "./", false},
        {"wss://" + host() + "/", false},
    };
    // All rows share one assertion, so the streamed URL is what names the failing row.
    for (const auto& c : cases) {
        EXPECT_EQ(nuvek::is_service_origin(parse(c.url)), c.expected) << c.url;
    }
}

TEST(ServiceUrl, IsExternalWebUrl) {
    const std::vector<UrlCase> cases = {
        {"http://localhost/", false},
        {"http://localhost:3000/x", false},
        {"http://LOCALHOST./", true}, // "localhost." is another name than "localhost"
        {"http://127.0.0.1:8080/", false},
        {"http://0x7f.0.0.1/", false}, // the parser serialises it as 127.0.0.1
        {"http://0.0.0.0/", false},
        {"http://[::1]/", false},
        {"http://[0:0::1]:9/", false},
        {"http://app.localhost/", false},
        {"mailto:someone@example.com", false},
        {"about:blank", false},
        {"file:///etc/passwd", false},
        {"https://user@example.com/", false},
        {"https://:pw@example.com/", false},
        {"http://10.0.0.1/", true},
        {"http://127.0.0.2/", true},
        {"https://example.com/path?q#f", true},
        {service_origin() + "/org/acme/app", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nuvek::is_external_web_url(parse(c.url)), c.expected) << c.url;
    }
}

// Together the rows pin a slug at 2 to 64 characters. It starts with a lowercase ASCII letter,
// ends with a lowercase letter or digit, and has only lowercase letters, digits and hyphens in
// between. Doubled hyphens pass; uppercase, underscore, dot and non-ASCII bytes fail.
TEST(ServiceUrl, SlugRule) {
    const struct {
        std::string slug;
        bool valid;
    } cases[] = {
        {"", false},
        {"a", false},
        {"a-", false},
        {"ab", true},
        {"a--b", true},
        {"acme-2", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"Acme", false},
        {"1acme", false},
        {"-acme", false},
        {"acme-", false},
        {"ac_me", false},
        {"ac.me", false},
        {"acm\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nuvek::is_valid_slug(c.slug), c.valid) << '"' << c.slug << '"';
    }
}

// A label is the prefix "workspace-" plus the slug. Titles use a fixed name for the two reserved
// slugs "zem-corp" and "zem", and the slug itself otherwise, each followed by the same suffix.
TEST(ServiceUrl, LabelsAndTitles) {
    EXPECT_EQ(nuvek::workspace_label("acme"), "workspace-acme");
    EXPECT_EQ(nuvek::workspace_title("zem-corp"), "ZEM Corporation \xE2\x80\x94 NUVEK");
    EXPECT_EQ(nuvek::workspace_title("zem"), "ZEM Group \xE2\x80\x94 NUVEK");
    EXPECT_EQ(nuvek::workspace_title("acme"), "acme \xE2\x80\x94 NUVEK");

    // Reading a label back needs the exact lowercase prefix and a suffix that passes the slug
    // rule. A 64-character suffix comes back. A 65-character, empty, one-letter, uppercase or
    // hyphen-ended suffix gives nullopt.
    EXPECT_EQ(nuvek::workspace_slug_from_label("workspace-acme"), "acme");
    EXPECT_EQ(nuvek::workspace_slug_from_label("workspace-" + std::string(64, 'z')), std::string(64, 'z'));
    for (const std::string label : {"controls", "workspace-", "workspace-a", "workspace-Acme",
                                    "workspace-acme-", "Workspace-acme", "workspaceacme"}) {
        EXPECT_EQ(nuvek::workspace_slug_from_label(label), std::nullopt) << label;
    }
    EXPECT_EQ(nuvek::workspace_slug_from_label("workspace-" + std::string(65, 'z')), std::nullopt);

    // The prefix alone makes a workspace label; what follows is not judged.
    EXPECT_EQ(nuvek::workspace_label_suffix("workspace-Acme"), "Acme");
    // An empty suffix still counts as a workspace label here, unlike in workspace_slug_from_label
    // above.
    EXPECT_EQ(nuvek::workspace_label_suffix("workspace-"), "");
    // Without the exact, case-sensitive "workspace-" prefix, including a bare "workspace", neither
    // function accepts the label.
    for (const char* label : {"controls", "workspace", "Workspace-acme", "xworkspace-acme"}) {
        EXPECT_FALSE(nuvek::is_workspace_label(label)) << label;
        EXPECT_EQ(nuvek::workspace_label_suffix(label), std::nullopt) << label;
    }
    EXPECT_TRUE(nuvek::is_workspace_label("workspace-"));
}

// The first pair with the requested name wins, and empty pairs between ampersands are skipped.
// Names and values are form-decoded, with + as space. A name with no = gives an empty value, only
// the first = splits the pair, and undecodable bytes become the replacement character.
TEST(ServiceUrl, QueryValue) {
    const struct {
        std::string query;
        std::optional<std::string> org;
    } cases[] = {
        {"", std::nullopt},
        {"?x=1", std::nullopt},
        {"?org=acme&org=other", "acme"},
        {"?&&org=ac%6De", "acme"},
        {"?org", ""},
        {"?org=", ""},
        {"?or%67=acme", "acme"}, // the name is decoded too
        {"?org=a+b%20c", "a b c"},
        {"?org=%FF", "\xEF\xBF\xBD"},
        {"?org=a=b", "a=b"},
    };
    for (const auto& c : cases) {
        // Each query is appended to a fixed path on the service origin, so the parsed URL carries
        // exactly that query.
        EXPECT_EQ(nuvek::query_value(parse(service_origin() + "/x" + c.query), "org"), c.org) << c.query;
    }
}

// One navigation row. The is_org_path test below reuses allowed as its expected result.
struct NavigationCase {
    std::string slug;
    std::string path_and_query; // appended to the service origin
    bool allowed;
};

// Every URL is built on the service origin, so these tables test only path and query rules. Origin
// rejections are covered in AllowListNeedsTheServiceOriginAndAValidSlug.
void expect_navigation(const std::vector<NavigationCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(nuvek::is_allowed_navigation(c.slug, parse(service_origin() + c.path_and_query)), c.allowed)
            << c.slug << " " << c.path_and_query;
    }
}

// For an ordinary slug, the list admits the origin root, the org's own subtree with or without a
// trailing slash, anything under /api/ and /_next/, and the sign-in error page with any query.
// Path segments are compared exactly, case-sensitively and undecoded, so /org/acmex, /api without
// its slash and other sections fail.
TEST(ServiceUrl, AllowListForAcme) {
    const std::vector<NavigationCase> cases = {
        {"acme", "/org/acme", true},
        {"acme", "/org/acme/", true},
        {"acme", "/org/acme/app/settings", true},
        {"acme", "/api/", true},
        {"acme", "/api/x", true},
        {"acme", "/_next/static/x.js", true},
        {"acme", "/", true},
        {"acme", "", true},
        {"acme", "/auth/qav-error?reason=anything#f", true},
        {"acme", "/org/acmex", false},
        {"acme", "/org/", false},
        {"acme", "/org/other/app", false},
        {"acme", "/org/ac%6De/app", false}, // path escapes are not decoded
        {"acme", "/org/ACME/app", false},
        {"acme", "/api", false},
        {"acme", "/app", false},
        {"acme", "/app/x", false},
        {"acme", "/auth/login", false},
        {"acme", "/admin/x", false},
        {"acme", "/_next", false},
        {"acme", "/workspace/x", false},
        {"acme", "/download", false},
        {"acme", "/org/./acme/../acme/app", true}, // dot segments are resolved by the parser
    };
    expect_navigation(cases);
}

// The slug "zem" also reaches /app and its subtree and anything under /auth/ and /admin/, but not
// a bare /admin or /workspace paths. "zem-corp" reaches paths under /workspace/ and keeps the
// ordinary /org/ rule.
TEST(ServiceUrl, AllowListForTheMakersSlugs) {
    const std::vector<NavigationCase> cases = {
        {"zem", "/app", true},
        {"zem", "/app/x", true},
        {"zem", "/auth/x", true},
        {"zem", "/admin/x", true},
        {"zem", "/admin", false},
        {"zem", "/workspace/bvt-radio", false},
        {"zem-corp", "/workspace/bvt-radio", true},
        {"zem-corp", "/workspace", false},
        {"zem-corp", "/app", false},
        {"zem-corp", "/org/zem-corp/app", true},
    };
    expect_navigation(cases);
}

// On the authorize endpoint, the first org value decides and must equal the slug after form
// decoding. Only "zem" may leave org out entirely. An empty org value counts as present and fails.
TEST(ServiceUrl, AllowListOfTheAuthorizeLink) {
    const std::string authorize = "/api/auth/qav/authorize";
    const std::vector<NavigationCase> cases = {
        {"acme", authorize + "?org=acme&org=other", true},
        {"other", authorize + "?org=acme&org=other", false},
        {"other", authorize + "?org=other&org=acme", true},
        {"acme", authorize + "?org=other&org=acme", false},
        {"zem", authorize, true},
        {"zem", authorize + "?client=x", true},
        {"acme", authorize, false},
        {"zem", authorize + "?org=", false}, // an empty value is not a missing one
        {"acme", authorize + "?org=", false},
        {"acme", authorize + "?org=ac%6De", true},
        {"acme", authorize + "/", true},  // falls to the "/api/" line
        {"other", authorize + "/", true}, // for every valid slug
        {"Acme", authorize + "/", false},
    };
    expect_navigation(cases);
}

// The success page needs org equal to the slug and a decoded redirect whose path is exactly the
// slug's app page. The redirect may be relative or on the exact service origin, and a query may
// follow. "zem" targets /app and still needs an explicit org.
TEST(ServiceUrl, AllowListOfTheSignInSuccessPage) {
    const std::string success = "/auth/qav-success";
    const std::vector<NavigationCase> cases = {
        {"acme", success + "?org=acme&redirect=%2Forg%2Facme%2Fapp", true},
        {"acme", success + "?org=acme&redirect=/org/acme/app?x=1", true},
        {"acme", success + "?org=acme&redirect=" + service_origin() + "/org/acme/app", true},
        {"acme", success + "?org=acme&redirect=https://evil.example/org/acme/app", false},
        {"acme", success + "?org=acme&redirect=http://" + host() + "/org/acme/app", false},
        {"acme", success + "?org=acme&redirect=/org/acme/app/x", false},
        {"acme", success + "?org=acme", false},
        {"acme", success + "?redirect=/org/acme/app", false},
        {"acme", success + "?org=other&redirect=/org/acme/app", false},
        {"zem", success + "?org=zem&redirect=/app", true},
        {"zem", success + "?redirect=/app", false}, // no default "zem" here
        {"zem", success + "?org=zem", false},
        {"zem", success + "?org=zem&redirect=https://evil.example/app", false},
    };
    expect_navigation(cases);
}

// A path the slug would allow still fails on plain http, a non-default port, user info or another
// host. Any path fails when the slug itself breaks the slug rule.
TEST(ServiceUrl, AllowListNeedsTheServiceOriginAndAValidSlug) {
    EXPECT_FALSE(nuvek::is_allowed_navigation("acme", parse("http://" + host() + "/org/acme/app")));
    EXPECT_FALSE(nuvek::is_allowed_navigation("acme", parse("https://" + host() + ":8443/org/acme/app")));
    EXPECT_FALSE(nuvek::is_allowed_navigation("acme", parse("https://u@" + host() + "/org/acme/app")));
    EXPECT_FALSE(nuvek::is_allowed_navigation("acme", parse("https://example.com/")));
    EXPECT_FALSE(nuvek::is_allowed_navigation("a", parse(service_origin() + "/")));
    EXPECT_FALSE(nuvek::is_allowed_navigation("acme-", parse(service_origin() + "/api/x")));
}

// Only the exact app page counts. For "zem" that is /app, /distress or /admin/organizations; for
// any other slug it is /org/<slug>/app. A query or fragment may follow, but a trailing slash may
// not, and the URL must be on the service origin.
TEST(ServiceUrl, IsOrgPath) {
    const std::vector<NavigationCase> cases = {
        {"zem", "/app", true},
        {"zem", "/distress", true},
        {"zem", "/admin/organizations", true},
        {"zem", "/distress/", false},
        {"zem", "/org/zem/app", false},
        {"acme", "/org/acme/app", true},
        {"acme", "/org/acme/app?tab=1#x", true},
        {"acme", "/org/acme/app/", false},
        {"acme", "/org/acme", false},
        {"acme", "/org/acmex/app", false},
        {"acme", "/app", false},
        {"zem-corp", "/org/zem-corp/app", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nuvek::is_org_path(c.slug, parse(service_origin() + c.path_and_query)), c.allowed)
            << c.slug << " " << c.path_and_query;
    }
    EXPECT_FALSE(nuvek::is_org_path("acme", parse("http://" + host() + "/org/acme/app")));
}

} // namespace
