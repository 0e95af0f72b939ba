/*
 * Checks how a workspace window's handlers treat navigation, new-window requests, closing and
 * destruction, driving them through TestApp's simulated window system. Each test starts from an
 * app where open_workspace has built workspace-acme. It then inspects what the sim recorded:
 * addresses opened in the browser, calls such as focus or destroy, and events sent to the control
 * window. Shared host state (open_request, close_allowed, failed_workspaces, startup_fullscreen)
 * is set or read directly to see how the handlers use it.
 */
#include "workspace_fixture.hpp"

#include "coordination/quit_coordination.hpp"

namespace nuvek::testing {
namespace {

const std::string acme = "workspace-acme";

// Builds a fresh app and opens the acme workspace through the control window; if the open is
// refused, the EXPECT records a failure against the calling test.
std::unique_ptr<TestApp> app_with_acme() {
    auto t = make_test_app();
    EXPECT_EQ(open_slug(*t, "acme"), null_reply);
    return t;
}

// One row of the navigation table: what names the row in failure messages, and the three flags
// give the expected outcome for url.
struct NavigationCase {
    const char* what;
    std::string url;
    bool allowed;
    bool opened;   // handed to the system browser
    bool boundary; // reported to the control window
};

TEST(WorkspaceNavigation, EachRuleDecidesItsCase) {
    const std::string s = service_origin();
    const std::vector<NavigationCase> cases = {
        // Rule 1 before the boundary rule: another organisation's sign-in link is still cancelled quietly.
        {"sign-in link", s + "/api/auth/qav/authorize?org=other&x=1", false, false, false},
        {"outside link", "https://example.com/page", false, true, false},
        {"service page for the browser", s + "/help/start", false, true, false},
        {"download page", s + "/download", false, true, false},
        {"link-browser", s + "/api/auth/qav/link-browser", false, true, false},
        {"allow-list", s + "/org/acme/app", true, false, false},
        {"about:blank", "about:blank", true, false, false},
        {"boundary", s + "/org/other/app", false, false, true},
        {"loopback", "http://127.0.0.1:8080/", false, false, false},
        {"other scheme", "file:///etc/passwd", false, false, false},
        {"user information", "https://user@example.com/", false, false, false},
    };
    // A new app for each case keeps one case's browser launches and events from counting in the
    // next.
    for (const auto& c : cases) {
        auto t = app_with_acme();
        // Drains work left over from opening the window, so it does not land after the baseline
        // counts taken below.
        t->sim->drain();
        auto before_events = t->controls_events().size();
        auto before_calls = t->sim->calls().size();
        // The filter that lets sub-frames load gives the handler's answer, and does nothing else.
        EXPECT_EQ(t->sim->navigation_allowed(acme, c.url), std::optional<bool>(c.allowed)) << c.what;
        t->sim->drain();
        EXPECT_TRUE(t->sim->opened_uris().empty()) << c.what;
        EXPECT_EQ(t->controls_events().size(), before_events) << c.what;
        EXPECT_EQ(t->sim->calls().size(), before_calls) << c.what;
        // A real navigation, unlike the filter above, may launch the browser or report the
        // boundary; it returns whether the page may load.
        EXPECT_EQ(t->sim->navigate(acme, c.url), c.allowed) << c.what;
        auto opened = t->sim->opened_uris();
        // Comparing against a one-element vector checks both that this url went to the browser and
        // that nothing else did.
        EXPECT_EQ(opened == std::vector<std::string>{c.url}, c.opened) << c.what;
        if (!c.opened) {
            EXPECT_TRUE(opened.empty()) << c.what;
        }
        auto events = t->controls_events();
        // Only events added since the baseline are examined, because earlier ones came from
        // opening the window.
        std::vector<std::pair<std::string, nlohmann::json>> added(
            events.begin() + static_cast<std::ptrdiff_t>(before_events), events.end());
        if (c.boundary) {
            ASSERT_EQ(added.size(), 1u) << c.what;
            EXPECT_EQ(added[0].first, "nuvek:workspace-boundary");
            EXPECT_EQ(added[0].second, "acme");
            auto calls = t->sim->calls();
            std::vector<std::string> later(calls.begin() + static_cast<std::ptrdiff_t>(before_calls),
                                           calls.end());
            // A boundary case must also bring the control window forward, seen as a focus call
            // made after the baseline.
            EXPECT_NE(std::find(later.begin(), later.end(), "focus:controls"), later.end());
        } else {
            EXPECT_TRUE(added.empty()) << c.what;
        }
    }
}

// The browser launch is made to fail; the navigation is still refused, and no address is recorded
// as opened.
TEST(WorkspaceNavigation, BrowserFailureStillCancels) {
    auto t = app_with_acme();
    t->sim->fail("open_uri");
    EXPECT_FALSE(t->sim->navigate(acme, "https://example.com/"));
    EXPECT_TRUE(t->sim->opened_uris().empty());
}

// Each new-window request is refused. The web and service addresses go to the browser in order,
// the javascript one is dropped, and the window list stays the control window plus acme.
TEST(WorkspaceNewWindow, NeverOpensAWindowAndSendsWebLinksToTheBrowser) {
    auto t = app_with_acme();
    const std::string service_page = service_origin() + "/org/acme/app";
    t->sim->new_window(acme, "https://example.com/a");
    t->sim->new_window(acme, service_page);
    t->sim->new_window(acme, "javascript:alert(1)");
    EXPECT_EQ(t->sim->opened_uris(), (std::vector<std::string>{"https://example.com/a", service_page}));
    EXPECT_EQ(t->app->window_labels(), (std::vector<std::string>{"controls", acme}));
}

// With the window on its application page, a user close is refused; instead, a close_window
// request naming this window is left in open_request.
TEST(WorkspaceClose, PageOnItsApplicationIsAskedFirst) {
    auto t = app_with_acme();
    t->sim->set_url(acme, service_origin() + "/org/acme/app");
    EXPECT_FALSE(t->sim->user_close(acme));
    EXPECT_TRUE(t->app->has_window(acme));
    auto request = host_state(*t->app).open_request.copy();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->window, acme);
    EXPECT_EQ(request->kind, RequestKind::close_window);
}

// While an update restart request is open, closing is refused, the control window gets one
// close-blocked event, and it is focused.
TEST(WorkspaceClose, AnotherOpenRequestBlocksTheClose) {
    auto t = app_with_acme();
    open_request(*t, RequestKind::update_restart);
    EXPECT_FALSE(t->sim->user_close(acme));
    EXPECT_TRUE(t->app->has_window(acme));
    EXPECT_EQ(count_events(*t, "nuvek:close-blocked"), 1);
    EXPECT_TRUE(t->sim->window("controls")->focused);
}

// A label in close_allowed lets the close through once: the window goes, the label leaves the set,
// and no request is opened.
TEST(WorkspaceClose, AllowedLabelPassesOnce) {
    auto t = app_with_acme();
    host_state(*t->app).close_allowed.with([](std::set<std::string>& s) { s.insert("workspace-acme"); });
    EXPECT_TRUE(t->sim->user_close(acme));
    EXPECT_FALSE(t->app->has_window(acme));
    EXPECT_TRUE(host_state(*t->app).close_allowed.copy().empty());
    EXPECT_FALSE(host_state(*t->app).open_request.copy().has_value());
}

// Destroying acme must remove only its entries from failed_workspaces and startup_fullscreen,
// leaving workspace-zem's, and must send one workspaces-changed event.
TEST(WorkspaceDestroyed, ForgetsItsRecordsAndTellsTheControlWindow) {
    auto t = app_with_acme();
    mark_failed(*t, acme);
    mark_failed(*t, "workspace-zem");
    host_state(*t->app).startup_fullscreen.with([](std::map<std::string, bool>& m) {
        m["workspace-acme"] = false;
        m["workspace-zem"] = true;
    });
    auto changed_before = count_events(*t, "nuvek:workspaces-changed");
    // destroy runs on the main thread; drain then lets the work it queued run before the records
    // are checked.
    t->on_main([&] { ASSERT_TRUE(t->app->destroy(acme)); });
    t->sim->drain();
    EXPECT_FALSE(t->app->has_window(acme));
    EXPECT_EQ(host_state(*t->app).failed_workspaces.copy(), (std::set<std::string>{"workspace-zem"}));
    EXPECT_EQ(host_state(*t->app).startup_fullscreen.copy(),
              (std::map<std::string, bool>{{"workspace-zem", true}}));
    EXPECT_EQ(count_events(*t, "nuvek:workspaces-changed"), changed_before + 1);
}

} // namespace
} // namespace nuvek::testing
