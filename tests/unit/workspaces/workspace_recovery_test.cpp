/*
 * Tests recover_workspace, which the control window calls to replace a workspace window marked in
 * failed_workspaces with a fresh one, and also tests wait_for_window_gone. Refusals come in order:
 * caller, slug, pending quit or restart, failure mark. A recovery destroys the old window rather
 * than asking it to close, waits until the label is gone, then reopens at the login page and
 * clears the mark. A failure along the way leaves the mark, so a later try is still accepted.
 */
#include "workspace_fixture.hpp"

#include "commands.hpp"
#include "workspaces/workspace_recovery.hpp"

#include <chrono>
#include <future>
#include <thread>

namespace nuvek::testing {
namespace {

const std::string acme = "workspace-acme";

// Calls recover_workspace from the control window unless another caller is given.
nlohmann::json recover(TestApp& t, const std::string& slug, const std::string& caller = "controls") {
    return t.call(caller, "recover_workspace", {{"slug", slug}});
}

// A window that is not marked failed is refused and left open, and a call with no slug argument
// fails.
TEST(RecoverWorkspace, RefusalsComeInOrder) {
    auto t = make_test_app();
    t->add_window(acme, service_origin() + "/org/acme/app");
    EXPECT_EQ(recover(*t, "-", acme), refusal("This action belongs to Software Update."));
    EXPECT_EQ(recover(*t, "a"), refusal("Invalid organization"));
    EXPECT_EQ(recover(*t, "acme-"), refusal("Invalid organization"));
    EXPECT_EQ(recover(*t, "acme"), refusal("This workspace has not reported a rendering failure."));
    EXPECT_TRUE(t->app->has_window(acme));
    EXPECT_EQ(t->call("controls", "recover_workspace", nlohmann::json::object())["ok"], false);
}

// The old window is destroyed, not asked to close, and the new one starts at the login page with
// the mark cleared.
TEST(RecoverWorkspace, DestroysWaitsAndReopens) {
    auto t = make_test_app();
    t->add_window(acme, service_origin() + "/org/acme/app");
    mark_failed(*t, acme);
    EXPECT_EQ(recover(*t, "acme"), null_reply);
    EXPECT_FALSE(is_marked(*t, acme));
    auto w = t->sim->window(acme);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->url, service_origin() + "/org/acme/auth/login");
    auto calls = t->sim->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "destroy:workspace-acme"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "request_close:workspace-acme"), calls.end());
}

// With no window to destroy, a new one is opened at once and no destroy call is made.
TEST(RecoverWorkspace, MissingWindowReopensAtOnce) {
    auto t = make_test_app();
    mark_failed(*t, acme);
    EXPECT_EQ(recover(*t, "acme"), null_reply);
    EXPECT_TRUE(t->app->has_window(acme));
    auto calls = t->sim->calls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "destroy:workspace-acme"), calls.end());
}

// Each blocking kind refuses before the destroy, so both the window and its mark remain.
TEST(RecoverWorkspace, AnOpenQuitOrRestartRequestRefusesBeforeAnythingIsDestroyed) {
    for (auto kind : {RequestKind::quit, RequestKind::rendering_restart, RequestKind::update_restart}) {
        auto t = make_test_app();
        t->add_window(acme, service_origin() + "/org/acme/app");
        mark_failed(*t, acme);
        open_request(*t, kind);
        EXPECT_EQ(recover(*t, "acme"),
                  refusal("Finish the open restart or quit request before opening another workspace."));
        EXPECT_TRUE(t->app->has_window(acme));
        EXPECT_TRUE(is_marked(*t, acme));
        auto calls = t->sim->calls();
        EXPECT_EQ(std::find(calls.begin(), calls.end(), "destroy:workspace-acme"), calls.end());
    }
}

// A close_window request for another window does not block the recovery.
TEST(RecoverWorkspace, AnOpenCloseRequestOfAnotherWindowDoesNotStopIt) {
    auto t = make_test_app();
    t->add_window(acme, service_origin() + "/org/acme/app");
    mark_failed(*t, acme);
    open_request(*t, RequestKind::close_window, "workspace-beta");
    EXPECT_EQ(recover(*t, "acme"), null_reply);
    EXPECT_FALSE(is_marked(*t, acme));
}

// When destroy fails, the mark stays and the window remains.
TEST(RecoverWorkspace, DestroyThatCannotHappenKeepsTheMark) {
    auto t = make_test_app();
    t->add_window(acme, service_origin() + "/org/acme/app");
    mark_failed(*t, acme);
    t->sim->fail("destroy", acme);
    EXPECT_EQ(recover(*t, "acme"), refusal("The failed workspace could not close."));
    EXPECT_TRUE(is_marked(*t, acme));
    EXPECT_TRUE(t->app->has_window(acme));
}

TEST(RecoverWorkspace, AWindowOfTheLabelThatIsBackAtOnceIsStillClosing) {
    auto t = make_test_app();
    t->add_window(acme, service_origin() + "/org/acme/app");
    mark_failed(*t, acme);
    // The window is destroyed at once; one of the same label is back before the wait can see it gone.
    t->on_main([&] {
        // The handler adds a window of the same label as soon as destroyed fires, so the wait
        // never sees the label gone.
        t->app->on_window_event(acme, [&t](fw::WindowEventContext& event) {
            if (event.event() == fw::WindowEvent::destroyed) {
                t->add_window(acme, service_origin() + "/org/acme/app");
            }
        });
    });
    // The wait gives up only after at least 2.5 seconds, answering with the still-closing text.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(recover(*t, "acme"), refusal("The failed workspace is still closing. Try again."));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    EXPECT_TRUE(t->app->has_window(acme));
    EXPECT_TRUE(is_marked(*t, acme)); // a second try is accepted
    EXPECT_EQ(recover(*t, "acme"), null_reply);
}

// A label with no window counts as gone at once.
TEST(WaitForWindowGone, TrueForAMissingWindow) {
    auto t = make_test_app();
    EXPECT_TRUE(wait_for_window_gone(*t->app, acme));
}

} // namespace
} // namespace nuvek::testing
