/*
 * Tests get_workspaces, which lists workspace windows for the control window, and the
 * workspace_entry helper that builds each item. Also tests set_startup_fullscreen, which a
 * workspace page calls to enter full screen and later to restore. The list tests add windows at
 * chosen addresses and mark failures in host state. The StartupFullscreen fixture holds one acme
 * window on its application page and reads both the sim's fullscreen flag and the host's
 * startup_fullscreen record.
 */
#include "workspace_fixture.hpp"

#include "workspaces/workspace_list.hpp"

namespace nuvek::testing {
namespace {

// A workspace window is refused with the control window's text; the control window, with no
// workspace windows open, gets an empty array.
TEST(GetWorkspaces, OnlyTheControlWindowMayAsk) {
    auto t = make_test_app();
    EXPECT_EQ(t->call("workspace-acme", "get_workspaces"),
              refusal("This action belongs to Software Update."));
    EXPECT_EQ(t->call("controls", "get_workspaces"),
              (nlohmann::json{{"ok", true}, {"value", nlohmann::json::array()}}));
}

TEST(GetWorkspaces, ListsBySlugWithShortTitlesAndStates) {
    auto t = make_test_app();
    const std::string s = service_origin();
    t->add_window("workspace-zem-corp", s + "/org/zem-corp/app"); // its application page
    t->add_window("workspace-acme", s + "/org/acme/auth/login");  // still signing in
    t->add_window("workspace-zem", s + "/org/zem/app");           // failed, wherever it is now
    t->add_window("workspace-", s + "/");                         // prefix only: an empty slug
    t->add_window("other", s + "/org/other/app");                 // not a workspace window
    mark_failed(*t, "workspace-zem");
    auto reply = t->call("controls", "get_workspaces");
    ASSERT_EQ(reply["ok"], true) << reply;
    // Items come sorted by slug, with the empty slug first. zem is needs-attention from its
    // failure mark even though its page is the application page. zem-corp on its application page
    // is desktop. Known slugs get full titles, while acme keeps its slug as title.
    EXPECT_EQ(reply["value"],
              nlohmann::json::parse(R"([{"slug":"","title":"","state":"sign-in"},)"
                                    R"({"slug":"acme","title":"acme","state":"sign-in"},)"
                                    R"({"slug":"zem","title":"ZEM Group","state":"needs-attention"},)"
                                    R"({"slug":"zem-corp","title":"ZEM Corporation","state":"desktop"}])"));
}

// When the window's address cannot be read, the entry falls back to sign-in instead of failing the
// whole reply.
TEST(GetWorkspaces, UnreadableAddressCountsAsSignIn) {
    auto t = make_test_app();
    t->add_window("workspace-acme", service_origin() + "/org/acme/app");
    t->sim->fail("url", "workspace-acme");
    auto reply = t->call("controls", "get_workspaces");
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["value"][0]["state"], "sign-in");
}

TEST(WorkspaceEntry, SkipsOtherWindowsAndKeepsMemberOrder) {
    // Labels that are not workspace- followed by more text give no entry; the bare word workspace
    // has no dash.
    EXPECT_FALSE(workspace_entry({}, "controls", std::string("https://x/")));
    EXPECT_FALSE(workspace_entry({}, "workspace", std::string("https://x/")));
    // An address error still gives an entry, in sign-in state; dump also checks the key order
    // slug, title, state.
    auto entry = workspace_entry({}, "workspace-zem-corp", fw::error("gone"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(to_json(*entry).dump(), R"({"slug":"zem-corp","title":"ZEM Corporation","state":"sign-in"})");
}

class StartupFullscreen : public ::testing::Test {
protected:
    void SetUp() override {
        t = make_test_app();
        t->add_window(acme, service_origin() + "/org/acme/app");
    }
    // Calls the command from a chosen window label, acme by default, passing only the active flag.
    nlohmann::json set(bool active, const std::string& label = "workspace-acme") {
        return t->call(label, "set_startup_fullscreen", {{"active", active}});
    }
    bool fullscreen() { return t->sim->window(acme)->fullscreen; }
    std::map<std::string, bool> records() { return host_state(*t->app).startup_fullscreen.copy(); }

    const std::string acme = "workspace-acme";
    std::unique_ptr<TestApp> t;
};

// The first set(true) records the state before entering. A second set(true) keeps that record and
// does not re-enter full screen, so set(false) restores to windowed and drops the record.
TEST_F(StartupFullscreen, TwiceThenRestore) {
    EXPECT_EQ(set(true), null_reply);
    EXPECT_TRUE(fullscreen());
    t->on_main([&] { ASSERT_TRUE(t->app->set_fullscreen(acme, false)); }); // the user leaves full screen
    EXPECT_EQ(set(true), null_reply);                                      // the first record stays
    EXPECT_FALSE(fullscreen());
    EXPECT_EQ(records(), (std::map<std::string, bool>{{acme, false}}));
    t->on_main([&] { ASSERT_TRUE(t->app->set_fullscreen(acme, true)); });
    EXPECT_EQ(set(false), null_reply);
    EXPECT_FALSE(fullscreen());
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(set(false), null_reply); // nothing to restore
    EXPECT_FALSE(fullscreen());
}

// A window already in full screen is recorded as true, so restoring leaves it in full screen.
TEST_F(StartupFullscreen, AlreadyFullScreenStaysFullScreen) {
    t->on_main([&] { ASSERT_TRUE(t->app->set_fullscreen(acme, true)); });
    EXPECT_EQ(set(true), null_reply);
    EXPECT_EQ(records(), (std::map<std::string, bool>{{acme, true}}));
    EXPECT_EQ(set(false), null_reply);
    EXPECT_TRUE(fullscreen());
}

// Entering needs a workspace caller on its application page, while restoring needs only the
// service origin. A page on another origin is refused and leaves no record, an unreadable address
// gives its own text, and a missing active argument fails.
TEST_F(StartupFullscreen, CallerAndPageRules) {
    EXPECT_EQ(set(true, "controls"), refusal("Workspace required"));
    t->sim->set_url(acme, service_origin() + "/org/acme/auth/login");
    EXPECT_EQ(set(true), refusal("Workspace required"));
    EXPECT_EQ(set(false), null_reply); // restoring needs only the service origin
    t->sim->set_url(acme, "https://example.com/org/acme/app");
    EXPECT_EQ(set(false), refusal("Workspace required"));
    EXPECT_FALSE(fullscreen());
    EXPECT_TRUE(records().empty());
    t->sim->fail("url", acme);
    EXPECT_EQ(set(true), refusal("Workspace unavailable"));
    auto missing = t->call(acme, "set_startup_fullscreen", nlohmann::json::object());
    EXPECT_EQ(missing["ok"], false);
}

// Reading the current state and changing it each fail with their own text, and a failed enter
// leaves no record; a failed restore still drops the record.
TEST_F(StartupFullscreen, WindowStateFailures) {
    t->sim->fail("is_fullscreen", acme);
    EXPECT_EQ(set(true), refusal("Window state unavailable"));
    t->sim->clear_failures();
    t->sim->fail("set_fullscreen", acme);
    EXPECT_EQ(set(true), refusal("Full screen unavailable"));
    EXPECT_TRUE(records().empty());
    t->sim->clear_failures();
    ASSERT_EQ(set(true), null_reply);
    t->sim->fail("set_fullscreen", acme);
    EXPECT_EQ(set(false), refusal("Window state unavailable"));
    EXPECT_TRUE(records().empty()); // gone either way
}

} // namespace
} // namespace nuvek::testing
