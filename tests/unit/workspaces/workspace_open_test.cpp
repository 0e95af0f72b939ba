/*
 * Tests open_workspace, which the control window calls with an organisation slug to build or bring
 * forward the workspace-<slug> window. Checks run in order: caller, then slug format, then any
 * pending quit or restart request. The window is then built from a spec whose data folder, browser
 * arguments and initialization script depend on the slug and the active rendering record. Tests
 * read the sim's recorded calls and window specs, and the files under the app's local data folder.
 */
#include "workspace_fixture.hpp"

#include "commands.hpp"
#include "rendering/state.hpp"
#include "workspaces/workspace_windows.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

namespace nuvek::testing {
namespace {

// A caller other than the control window is refused even with a malformed slug, which shows the
// caller rule runs first.
TEST(OpenWorkspace, RefusesInOrderCallerThenSlugThenOpenRequest) {
    auto t = make_test_app();
    // The caller rule comes before the slug rule.
    EXPECT_EQ(open_slug(*t, "-bad", "workspace-acme"), refusal("This action belongs to Software Update."));
    // Each of these is refused: a single letter, a trailing dash, a capital, a leading digit, an
    // underscore.
    for (const char* slug : {"a", "acme-", "Acme", "1acme", "ac_me"}) {
        EXPECT_EQ(open_slug(*t, slug), refusal("Enter a valid organization address.")) << slug;
    }
    // Both pending kinds refuse; each pass replaces the planted request, and nothing is built or
    // announced.
    for (auto kind : {RequestKind::quit, RequestKind::rendering_restart}) {
        open_request(*t, kind);
        EXPECT_EQ(open_slug(*t, "acme"),
                  refusal("Finish the open restart or quit request before opening another workspace."));
    }
    EXPECT_FALSE(t->app->has_window("workspace-acme"));
    EXPECT_EQ(count_events(*t, "nuvek:workspaces-changed"), 0);
}

TEST(OpenWorkspace, ASecondQuickCallForTheSameWorkspaceBringsForwardTheWindowTheFirstOpens) {
    auto t = make_test_app();
    // Both calls pass the test for an open window while the main thread is held.
    std::promise<void> release;
    // A shared future lets the posted task wait until release is set, so every task queued behind
    // it on the main thread waits too.
    auto hold = release.get_future().share();
    ASSERT_TRUE(t->sim->post([hold] { hold.wait(); }));
    // Each call's reply arrives through its callback into a promise, so the test can wait on both
    // replies without running the main thread itself.
    std::vector<std::shared_ptr<std::promise<std::string>>> answers;
    for (int i = 0; i < 2; ++i) {
        auto answer = std::make_shared<std::promise<std::string>>();
        answers.push_back(answer);
        fw::Invocation call =
            fw::make_invocation(*t->app, "open_workspace", "controls", {{"slug", "acme"}},
                                [answer](std::string reply) { answer->set_value(std::move(reply)); });
        t->app->spawn(open_workspace(call));
    }
    // The pause gives both calls time to reach the held main thread before it is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release.set_value();
    for (auto& answer : answers) {
        auto reply = answer->get_future();
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(nlohmann::json::parse(reply.get()), null_reply);
    }
    t->sim->drain();
    auto calls = t->sim->calls();
    // Only one window is created, a focus on it follows the creation, and a single
    // workspaces-changed event is sent for the pair of calls.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "create_window:workspace-acme"), 1);
    auto built = std::find(calls.begin(), calls.end(), "create_window:workspace-acme");
    EXPECT_NE(std::find(built, calls.end(), "focus:workspace-acme"), calls.end());
    EXPECT_TRUE(t->sim->window("workspace-acme")->focused);
    EXPECT_FALSE(t->sim->window("controls")->focused);
    EXPECT_EQ(count_events(*t, "nuvek:workspaces-changed"), 1);
}

// A close_window request for a different window does not count as a blocking request.
TEST(OpenWorkspace, CloseRequestOfAnotherWindowDoesNotBlock) {
    auto t = make_test_app();
    open_request(*t, RequestKind::close_window, "workspace-zem");
    EXPECT_EQ(open_slug(*t, "acme"), null_reply);
    EXPECT_TRUE(t->app->has_window("workspace-acme"));
}

// zem-corp gets its login page under /org/<slug>, a 1440 by 900 size with a 720 by 500 minimum,
// and a data folder at workspaces/<slug> under the local data folder, which must exist.
TEST(OpenWorkspace, BuildsTheWindowOfTheSlug) {
    auto t = make_test_app();
    ASSERT_EQ(open_slug(*t, "zem-corp"), null_reply);
    auto w = t->sim->window("workspace-zem-corp");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->url, service_origin() + "/org/zem-corp/auth/login");
    EXPECT_TRUE(w->spec.external_url);
    EXPECT_EQ(w->spec.title, "ZEM Corporation — NUVEK");
    EXPECT_EQ(w->spec.width, 1440);
    EXPECT_EQ(w->spec.height, 900);
    EXPECT_EQ(w->spec.min_width, 720);
    EXPECT_EQ(w->spec.min_height, 500);
    ASSERT_TRUE(w->spec.data_directory);
    EXPECT_EQ(*w->spec.data_directory, *t->app->local_data_dir() / "workspaces" / "zem-corp");
    EXPECT_TRUE(std::filesystem::is_directory(*w->spec.data_directory));
    // With GPU acceleration on in the active record, only the feature switches are passed.
    EXPECT_EQ(w->spec.additional_browser_args, "--disable-features=msWebOOUI,msPdfOOUI");
    const std::string& script = w->spec.initialization_script;
    // The script must carry the slug, the service origin and the rendering mode as quoted strings,
    // with no placeholder left unreplaced.
    EXPECT_NE(script.find("var slug = \"zem-corp\";"), std::string::npos);
    EXPECT_NE(script.find("\"" + service_origin() + "\""), std::string::npos);
    EXPECT_NE(script.find("\"system\""), std::string::npos);
    for (const char* placeholder : {"__WORKSPACE_SLUG__", "__RENDERING_MODE__", "__SERVICE_ORIGIN__"}) {
        EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
    }
    EXPECT_EQ(count_events(*t, "nuvek:workspaces-changed"), 1);
    // The start page passes the window's own navigation rules.
    EXPECT_TRUE(t->sim->navigate("workspace-zem-corp", w->url));
}

// zem starts at the service's own login page rather than under /org/zem, and that page passes the
// window's navigation rules.
TEST(OpenWorkspace, ZemStartsAtTheServiceSignIn) {
    auto t = make_test_app();
    ASSERT_EQ(open_slug(*t, "zem"), null_reply);
    auto w = t->sim->window("workspace-zem");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->url, service_origin() + "/auth/login");
    EXPECT_TRUE(t->sim->navigate("workspace-zem", w->url));
}

// The active record says GPU off while the saved one says on. The window follows the active
// record: GPU switches come before the feature switches, and software is the script's mode.
TEST(OpenWorkspace, OnlyTheActiveRenderingRecordCounts) {
    auto t = make_test_app();
    rendering_state(*t->app).data.with([](rendering::StateData& d) {
        d.active.gpu_acceleration = false;
        d.saved.gpu_acceleration = true;
    });
    ASSERT_EQ(open_slug(*t, "acme"), null_reply);
    auto w = t->sim->window("workspace-acme");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->spec.additional_browser_args,
              "--disable-gpu --disable-gpu-compositing --disable-features=msWebOOUI,msPdfOOUI");
    EXPECT_NE(w->spec.initialization_script.find("\"software\""), std::string::npos);
    EXPECT_EQ(w->spec.initialization_script.find("\"system\""), std::string::npos);
}

// An existing window is only shown and focused, with its page left where it was, even while a quit
// request is open; the only workspaces-changed event is the first open's.
TEST(OpenWorkspace, ExistingWindowIsOnlyBroughtForwardEvenDuringAQuit) {
    auto t = make_test_app();
    ASSERT_EQ(open_slug(*t, "acme"), null_reply);
    t->sim->set_url("workspace-acme", service_origin() + "/org/acme/app");
    open_request(*t, RequestKind::quit);
    auto before = t->sim->calls().size();
    EXPECT_EQ(open_slug(*t, "acme"), null_reply);
    auto calls = t->sim->calls();
    std::vector<std::string> after(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    EXPECT_EQ(after, (std::vector<std::string>{"show:workspace-acme", "focus:workspace-acme"}));
    EXPECT_EQ(t->sim->window("workspace-acme")->url, service_origin() + "/org/acme/app");
    EXPECT_EQ(count_events(*t, "nuvek:workspaces-changed"), 1);
}

// A create_window failure gives the open refusal and no window; show and focus failures on a
// second open still give a success reply.
TEST(OpenWorkspace, WindowSystemFailuresGiveTheirTexts) {
    {
        auto t = make_test_app();
        t->sim->fail("create_window");
        EXPECT_EQ(open_slug(*t, "acme"), refusal("The workspace could not be opened."));
        EXPECT_FALSE(t->app->has_window("workspace-acme"));
    }
    {
        auto t = make_test_app();
        t->sim->fail("show");
        t->sim->fail("focus");
        ASSERT_EQ(open_slug(*t, "acme"), null_reply);
        EXPECT_EQ(open_slug(*t, "acme"), null_reply); // failures of bringing it forward are dropped
    }
}

// The engine leaves some storage files readable by all: the folder keeps others out, also one that
// an earlier run left open.
TEST(OpenWorkspace, TheWorkspaceFolderIsTheUsersAlone) {
    // A folder left with every permission bit set is narrowed to owner-only when opened, and a
    // newly made folder is owner-only too.
    auto t = make_test_app();
    auto data = t->app->local_data_dir();
    ASSERT_TRUE(data);
    const auto open_folder = *data / "workspaces" / "acme";
    std::filesystem::create_directories(open_folder);
    std::filesystem::permissions(open_folder, std::filesystem::perms::all);
    ASSERT_EQ(open_slug(*t, "acme"), null_reply);
    ASSERT_EQ(open_slug(*t, "beta-labs"), null_reply);
    for (const auto& folder : {open_folder, *data / "workspaces" / "beta-labs"}) {
        EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all) << folder;
    }
}

TEST(OpenWorkspace, StorageThatCannotBeCreatedIsRefused) {
    // A plain file where the workspaces' folder should be: no workspace folder can be made under it.
    auto t = make_test_app();
    auto data = t->app->local_data_dir();
    ASSERT_TRUE(data);
    { std::ofstream(*data / "workspaces") << "x"; }
    EXPECT_EQ(open_slug(*t, "acme"), refusal("Workspace storage unavailable"));
    EXPECT_FALSE(t->app->has_window("workspace-acme"));
}

} // namespace
} // namespace nuvek::testing
