// The control window keeps to its embedded pages, and no window launches the browser more than a
// few times in a short while.
#include "workspace_fixture.hpp"

namespace nuvek::testing {
namespace {

TEST(ControlsNavigation, OnlyEmbeddedPagesLoadAndWebAddressesGoToTheBrowser) {
    const std::string s = service_origin();
    const struct {
        std::string url;
        bool allowed;
        bool opened;
    } cases[] = {
        {"nuvek://app/index.html", true, false},
        {"nuvek://app/index.html?section=updates#about", true, false},
        {"https://outside.example.org/page", false, true},
        {s + "/org/acme/app", false, true},
        {"http://example.com/", false, true},
        {"nuvek://evil/index.html", false, false},
        {"nuvek://user@app/index.html", false, false},
        {"file:///etc/passwd", false, false},
        {"data:text/html,<p>x</p>", false, false},
        {"about:blank", false, false},
        {"javascript:alert(1)", false, false},
        {"http://127.0.0.1:8444/", false, false},
        {"https://user:pw@example.com/", false, false},
        {"not a url", false, false},
    };
    for (const auto& c : cases) {
        auto t = make_test_app();
        EXPECT_EQ(t->sim->navigate("controls", c.url), c.allowed) << c.url;
        EXPECT_EQ(t->sim->opened_uris(),
                  c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{})
            << c.url;
        EXPECT_EQ(t->sim->window("controls")->url, c.allowed ? c.url : "nuvek://app/index.html") << c.url;
    }
}

TEST(BrowserLaunches, EachWindowGetsAFewInAShortTimeAndTheRestAreDropped) {
    auto t = make_test_app();
    EXPECT_EQ(open_slug(*t, "acme"), null_reply);
    for (int i = 0; i < 40; ++i) {
        EXPECT_FALSE(t->sim->navigate("workspace-acme", "https://example.com/" + std::to_string(i)));
    }
    EXPECT_EQ(t->sim->opened_uris().size(), 10u);
    // The control window has its own allowance, and a dropped launch is answered as a failure.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(t->call("controls", "open_downloads"), null_reply);
    }
    EXPECT_EQ(t->call("controls", "open_downloads")["ok"], false);
    EXPECT_EQ(t->sim->opened_uris().size(), 20u);
}

} // namespace
} // namespace nuvek::testing
