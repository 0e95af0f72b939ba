/*
 * Tests for setup_application and on_controls_window_event, run on a simulated app. The simulator
 * records the menu it was given, the calls made to it, its windows and the events sent to the
 * controls window. The tests check the menu layout, the data folder's permissions, and that a
 * failing menu call fails the hook. They also cover what each menu click and each window close
 * does, and the removal of temporary files left by interrupted writes.
 */
#include "controls.hpp"
#include "host_state.hpp"
#include "setup.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include "fw/base64.hpp"
#include "fw/process.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdlib.h>

namespace nuvek::testing {
namespace {

// Each app built here runs setup_application as its setup hook. Window events go to
// on_controls_window_event, so closes of the controls window reach the host's handler.
std::unique_ptr<TestApp> app_with_setup() {
    TestAppOptions options;
    options.setup = setup_application;
    options.window_event = on_controls_window_event;
    return make_test_app(options);
}

// One expected menu entry. Every row's kind is compared. Id, text and accelerator are compared
// only for item rows, and predefined only for predefined rows.
struct Row {
    fw::MenuEntry::Kind kind;
    std::string id, text;
    std::optional<std::string> accelerator;
    std::optional<fw::PredefinedItem> predefined;
};

Row item(std::string id, std::string text, std::optional<std::string> acc = std::nullopt) {
    return {fw::MenuEntry::Kind::item, std::move(id), std::move(text), std::move(acc), std::nullopt};
}
Row sep() {
    return {fw::MenuEntry::Kind::separator, "", "", std::nullopt, std::nullopt};
}
Row pre(fw::PredefinedItem p) {
    return {fw::MenuEntry::Kind::predefined, "", "", std::nullopt, p};
}

TEST(SetupHook, InstallsTheMenu) {
    auto t = app_with_setup();
    auto menu = t->sim->menu();
    ASSERT_TRUE(menu);
    using P = fw::PredefinedItem;
    const std::vector<std::pair<std::string, std::vector<Row>>> expected = {
        {"NUVEK",
         {item("workspaces", "Workspaces", "Ctrl+Alt+0"), item("updates", "Software Update\xE2\x80\xA6"),
          item("about", "About NUVEK"), sep(), item("quit-nuvek", "Quit NUVEK")}},
        {"Edit",
         {pre(P::undo), pre(P::redo), sep(), pre(P::cut), pre(P::copy), pre(P::paste), pre(P::select_all)}},
        {"Window",
         {pre(P::minimize), pre(P::maximize), pre(P::close_window), sep(),
          item("corp", "ZEM Corporation", "Ctrl+Alt+1"), item("group", "ZEM Group", "Ctrl+Alt+2")}},
    };
    ASSERT_EQ(menu->submenus.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& sub = menu->submenus[i];
        EXPECT_EQ(sub.text, expected[i].first);
        ASSERT_EQ(sub.entries.size(), expected[i].second.size()) << sub.text;
        for (std::size_t j = 0; j < sub.entries.size(); ++j) {
            const auto& got = sub.entries[j];
            const auto& want = expected[i].second[j];
            EXPECT_EQ(got.kind, want.kind) << sub.text << " " << j;
            // No entry of any submenu may be disabled.
            EXPECT_TRUE(got.enabled);
            if (want.kind == fw::MenuEntry::Kind::item) {
                EXPECT_EQ(got.id, want.id);
                EXPECT_EQ(got.text, want.text);
                EXPECT_EQ(got.accelerator, want.accelerator) << want.id;
            }
            if (want.predefined) {
                EXPECT_EQ(got.predefined, *want.predefined);
                // Predefined entries must carry no text of their own.
                EXPECT_TRUE(got.text.empty());
            }
        }
    }
    // Size counts bytes. "Software Update" is 15 characters and the three escaped bytes add 3,
    // giving 18.
    EXPECT_EQ(menu->submenus[0].entries[1].text.size(), 18u);
}

TEST(SetupHook, ClosesTheDataFolderToOtherUsers) {
    auto t = app_with_setup();
    auto data = t->app->local_data_dir();
    ASSERT_TRUE(data);
    // The permissions must be exactly owner_all. Any group or other bit fails the test.
    EXPECT_EQ(std::filesystem::status(*data).permissions(), std::filesystem::perms::owner_all);
}

TEST(SetupHook, MenuFailureFailsTheHook) {
    auto t = make_test_app();
    // Makes the simulator's set_menu call fail. This app was built without the hook, so the hook
    // runs only once, here on the main thread, and its Status must be false.
    t->sim->fail("set_menu");
    fw::Status set_up;
    t->on_main([&] { set_up = setup_application(*t->app); });
    EXPECT_FALSE(set_up);
}

TEST(MenuEvents, SectionsBringTheControlWindowForwardFirst) {
    auto t = app_with_setup();
    // For each section id, only the calls and events added by that click are looked at. Show must
    // come before focus. The controls window must get exactly one new event, carrying the id as
    // its payload.
    for (const std::string id : {"workspaces", "updates", "about"}) {
        auto before = t->sim->calls().size();
        auto events_before = t->controls_events().size();
        t->sim->menu_click(id);
        auto calls = t->sim->calls();
        std::vector<std::string> added(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
        auto show = std::find(added.begin(), added.end(), "show:controls");
        auto focus = std::find(added.begin(), added.end(), "focus:controls");
        ASSERT_NE(show, added.end()) << id;
        ASSERT_NE(focus, added.end()) << id;
        EXPECT_LT(show, focus);
        auto events = t->controls_events();
        ASSERT_EQ(events.size(), events_before + 1) << id;
        EXPECT_EQ(events.back(), (std::pair<std::string, nlohmann::json>{"nuvek:native-section", id}));
    }
    // An unknown id must open no window. Only the controls window may remain.
    t->sim->menu_click("unknown");
    EXPECT_TRUE(t->app->window_labels() == std::vector<std::string>{"controls"});
}

TEST(MenuEvents, BuiltInWorkspacesOpen) {
    auto t = app_with_setup();
    t->sim->menu_click("corp");
    t->sim->menu_click("group");
    // The workspace windows open asynchronously, hence the wait. "corp" opens "workspace-zem-corp"
    // and "group" opens "workspace-zem".
    EXPECT_TRUE(t->wait_for(
        [&] { return t->app->has_window("workspace-zem-corp") && t->app->has_window("workspace-zem"); }));
}

TEST(MenuEvents, RefusedWorkspaceBringsTheControlWindowForward) {
    auto t = app_with_setup();
    // Hiding the controls window first means that seeing it visible afterwards proves the refused
    // click brought it forward.
    t->on_main([&] { ASSERT_TRUE(t->app->hide(controls_label)); });
    // An open request of kind quit makes the workspace click be refused. The controls window is
    // shown again, but it gets no event.
    host_state(*t->app).open_request.with([](std::optional<QuitRequest>& r) {
        r = QuitRequest{"id", {}, {}, RequestKind::quit};
    });
    t->sim->menu_click("group");
    EXPECT_TRUE(t->wait_for([&] { return t->sim->window(controls_label)->visible; }));
    EXPECT_FALSE(t->app->has_window("workspace-zem"));
    EXPECT_TRUE(t->controls_events().empty());
}

TEST(MenuEvents, QuitWhileAnotherRequestIsOpenIsBlocked) {
    auto t = app_with_setup();
    // While an update_restart request is open, a quit click sends one close-blocked event and sets
    // no quit code.
    host_state(*t->app).open_request.with([](std::optional<QuitRequest>& r) {
        r = QuitRequest{"id", {}, {}, RequestKind::update_restart};
    });
    t->sim->menu_click("quit-nuvek");
    auto events = t->controls_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "nuvek:close-blocked");
    EXPECT_FALSE(t->sim->quit_code());
}

TEST(MenuEvents, QuitWithNoWorkspaceExitsWithZero) {
    auto t = app_with_setup();
    t->sim->menu_click("quit-nuvek");
    EXPECT_TRUE(t->wait_for([&] { return t->sim->quit_code() == 0; }));
}

TEST(ControlsClose, HiddenWhileAWorkspaceWindowExists) {
    auto t = app_with_setup();
    t->add_window("workspace-acme", "https://example.com/");
    // user_close returns false when the close is prevented. The controls window is then hidden but
    // still exists.
    EXPECT_FALSE(t->sim->user_close(controls_label));
    EXPECT_TRUE(t->app->has_window(controls_label));
    EXPECT_FALSE(t->sim->window(controls_label)->visible);
    EXPECT_TRUE(t->app->has_window("workspace-acme"));
    t->sim->menu_click("workspaces"); // the menu shows it again
    EXPECT_TRUE(t->sim->window(controls_label)->visible);
}

TEST(ControlsClose, ClosesWithNoWorkspaceWindow) {
    auto t = app_with_setup();
    // A window whose label lacks the "workspace-" prefix does not keep the controls window from
    // closing.
    t->add_window("other", "https://example.com/");
    EXPECT_TRUE(t->sim->user_close(controls_label));
    EXPECT_FALSE(t->app->has_window(controls_label));
}

TEST(ControlsClose, LeavesWorkspaceClosesAlone) {
    auto t = app_with_setup();
    t->add_window("workspace-acme", "https://example.com/");
    t->add_window("workspace-zem", "https://example.com/");
    // Closing a workspace window must leave the controls window visible.
    EXPECT_TRUE(t->sim->user_close("workspace-acme")); // no host handler on this plain window
    EXPECT_TRUE(t->sim->window(controls_label)->visible);
}

// A temporary file's name as a writer of `target` that was killed would have left it.
std::string left_by_killed_writer(const std::filesystem::path& target) {
    // Builds the name ".tmp-nuvek-", then the first 8 bytes of the SHA-256 of the file name as 16
    // lowercase hex digits, then "-Stale0". Each byte gives its high nibble first, so 0x3a becomes
    // "3a".
    static constexpr char hex[] = "0123456789abcdef";
    const auto digest = fw::sha256(target.filename().string());
    std::string name = ".tmp-nuvek-";
    for (int i = 0; i < 8; ++i) {
        name += hex[digest[i] >> 4];
        name += hex[digest[i] & 0xf];
    }
    return name + "-Stale0";
}

TEST(SetupHook, RemovesWhatKilledWritesOfThePreferenceFileAndTheExecutableLeft) {
    // mkdtemp replaces the XXXXXX inside pattern itself, so pattern then names the new folder.
    char pattern[] = "/tmp/nuvek-setup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path data = std::filesystem::path(pattern) / "space.zemcorp.nuvek";
    std::filesystem::create_directories(data);
    const std::filesystem::path executable = fw::running_executable();
    const auto exe_leftover = executable.parent_path() / left_by_killed_writer(executable);
    const std::vector<std::filesystem::path> stale = {data / left_by_killed_writer(data / "rendering.json"),
                                                      exe_leftover};
    // Files the host did not make for these targets stay.
    const std::vector<std::filesystem::path> kept = {data / ".tmpAbc123", data / "rendering.json",
                                                     data / left_by_killed_writer(data / "notes.txt")};
    for (const auto& path : stale) {
        std::ofstream(path) << "half a file";
    }
    for (const auto& path : kept) {
        std::ofstream(path) << "{}";
    }
    TestAppOptions options;
    options.setup = setup_application;
    options.data_home = pattern;
    auto t = make_test_app(options);
    // The data folder's leftover must be gone by the time make_test_app returns. The executable's
    // folder is cleared later, so that check waits.
    EXPECT_FALSE(std::filesystem::exists(stale[0]));
    EXPECT_TRUE(t->wait_for([&] { return !std::filesystem::exists(exe_leftover); }))
        << "the executable's folder is cleared off the main thread";
    for (const auto& path : kept) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    // The executable's leftover is removed here as well, in case the wait gave up. It sits outside
    // the temporary folder.
    std::filesystem::remove(exe_leftover);
    std::filesystem::remove_all(pattern);
}

} // namespace
} // namespace nuvek::testing
