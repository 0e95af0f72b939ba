/*
 * Tests the rendering-preference commands as a workspace page calls them: the page guard,
 * set_gpu_acceleration writing the preference file and reporting whether a restart is needed, and
 * restart_for_rendering either opening a restart request or restarting at once. Each check
 * compares a whole bridge reply built by the helpers below, so a change in any field fails it. The
 * failure cases also check that the file, the saved preference and the warning keep their earlier
 * values.
 */
#include "rendering_fixture.hpp"

#include "host_state.hpp"

namespace nuvek::testing {
namespace {

const std::string acme = "workspace-acme";

// Success reply: enabled is the saved value and activeEnabled the value this run uses. supported
// is always true here, and warning defaults to JSON null, as when no warning is pending.
nlohmann::json reply(bool enabled, bool active, bool restart, nlohmann::json warning = nullptr) {
    return {{"ok", true},
            {"value",
             {{"enabled", enabled},
              {"activeEnabled", active},
              {"restartRequired", restart},
              {"supported", true},
              {"warning", warning}}}};
}

nlohmann::json error_of(const std::string& text) {
    return {{"ok", false}, {"error", text}};
}
const nlohmann::json null_answer = {{"ok", true}, {"value", nullptr}};

TEST_F(RenderingTest, TheGuardWantsTheOrganisationsApplicationPage) {
    struct Case {
        std::string label, url;
        std::optional<std::string> error; // none: passes
    };
    // Here only the organisation app page and the admin organisations page pass. Other pages of
    // the service get the Settings message, while an empty URL, another host or an upper-case
    // organisation get "Workspace required".
    const std::vector<Case> cases = {
        {"controls", "", "Workspace required"},
        {"workspace-acme", service + "/org/acme/app", std::nullopt},
        {"workspace-beta", service + "/org/beta/settings", "Open Settings in an NUVEK workspace."},
        {"workspace-gamma", service + "/", "Open Settings in an NUVEK workspace."},
        {"workspace-delta", "https://elsewhere.example/org/delta/app", "Workspace required"},
        {"workspace-zem", service + "/admin/organizations", std::nullopt},
        {"workspace-Bad", service + "/org/Bad/app", "Workspace required"},
    };
    for (const auto& c : cases) {
        if (c.label != "controls") {
            t->add_window(c.label, c.url);
        }
    }
    t->add_window("workspace-lost", service + "/org/lost/app");
    // A failed URL lookup is answered "Workspace unavailable", not with a guard refusal.
    t->sim->fail("url", "workspace-lost");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto answer = t->call(c.label, "get_rendering_preferences");
        EXPECT_EQ(answer, c.error ? error_of(*c.error) : reply(true, true, false));
    }
    EXPECT_EQ(t->call("workspace-lost", "get_rendering_preferences"), error_of("Workspace unavailable"));
}

TEST_F(RenderingTest, SavingOffThenOnWritesTheExactFileAndDecidesTheRestart) {
    t->add_window(acme, service + "/org/acme/app");
    // activeEnabled stays true because the run keeps its starting value, so restartRequired turns
    // true.
    EXPECT_EQ(t->call(acme, "set_gpu_acceleration", {{"enabled", false}}), reply(false, true, true));
    EXPECT_EQ(read_file(), "{\"version\":1,\"gpu_acceleration\":false}");
    // 38 is the length of the JSON text above, so the file holds nothing more, not even a newline.
    EXPECT_EQ(read_file().size(), 38u);

    // The records differ: a rendering restart request opens, and asks this very page.
    EXPECT_EQ(t->call(acme, "restart_for_rendering"), null_answer);
    auto open = host_state(app()).open_request.copy();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->kind, RequestKind::rendering_restart);
    // While the request is open, a second restart is refused.
    EXPECT_EQ(t->call(acme, "restart_for_rendering"),
              error_of("Finish the open save or close request first."));
    // Declining it on the main thread closes the request.
    t->on_main([&] { decide_pending_request(app(), open->id, false); });

    EXPECT_EQ(t->call(acme, "set_gpu_acceleration", {{"enabled", true}}), reply(true, true, false));
    EXPECT_EQ(read_file(), "{\"version\":1,\"gpu_acceleration\":true}");
    // Saved and active agree again, so the call succeeds with a null value and no request is
    // opened.
    EXPECT_EQ(t->call(acme, "restart_for_rendering"), null_answer);
    EXPECT_FALSE(host_state(app()).open_request.copy());
    EXPECT_TRUE(read_rendering_flag(app())); // the active record never changes in a run
}

TEST_F(RenderingTest, ASaveOfTheSameValueStillRewritesTheFileAndClearsTheWarning) {
    // This is not the versioned object: loading it sets rendering::invalid_message while enabled
    // stays true.
    write_file("[1,false,true]");
    rendering::load_preferences(app());
    t->add_window(acme, service + "/org/acme/app");
    EXPECT_EQ(t->call(acme, "get_rendering_preferences"),
              reply(true, true, false, rendering::invalid_message));
    // Saving the value already in effect still rewrites the file in versioned form, and the null
    // warning shows the warning was cleared.
    EXPECT_EQ(t->call(acme, "set_gpu_acceleration", {{"enabled", true}}), reply(true, true, false));
    EXPECT_EQ(read_file(), "{\"version\":1,\"gpu_acceleration\":true}");
}

TEST_F(RenderingTest, AFolderInTheWayOfTheFileLeavesEverythingAsItWas) {
    write_file("[1]");
    rendering::load_preferences(app());
    reset_state();
    rendering_state(app()).data.with([](rendering::StateData& d) { d.warning = "earlier"; });
    std::filesystem::remove(file);
    // A directory at the file's path makes the save fail.
    std::filesystem::create_directories(file);
    t->add_window(acme, service + "/org/acme/app");

    EXPECT_EQ(t->call(acme, "set_gpu_acceleration", {{"enabled", false}}),
              error_of("Rendering preferences could not be saved. Your previous preference is unchanged."));
    EXPECT_TRUE(std::filesystem::is_directory(file));
    // rfind at position 0 returns 0 only for a ".tmp" prefix, so the failed save must leave no
    // such temporary file.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        EXPECT_NE(entry.path().filename().string().rfind(".tmp", 0), 0u) << entry.path();
    }
    auto s = state();
    EXPECT_EQ(s.saved, (rendering::Preferences{1, true}));
    EXPECT_EQ(s.warning, std::optional<std::string>("earlier"));
}

TEST_F(RenderingTest, AFolderThatCannotBeCreatedIsNotSaved) {
    // The application's folder replaced by a file while the host runs.
    std::filesystem::remove_all(file.parent_path());
    // A file where the application's folder belongs makes creating the folder fail.
    std::ofstream(file.parent_path()) << "x";
    t->add_window(acme, service + "/org/acme/app");
    EXPECT_EQ(t->call(acme, "set_gpu_acceleration", {{"enabled", false}}),
              error_of("Rendering preferences could not be saved."));
    EXPECT_EQ(state().saved, (rendering::Preferences{1, true}));
}

TEST_F(RenderingTest, TheArgumentIsJudgedBeforeTheCaller) {
    // From "controls" the guard would answer "Workspace required", so any other error shows that
    // the missing or non-boolean argument is refused first.
    for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"enabled", "yes"}}}) {
        auto answer = t->call("controls", "set_gpu_acceleration", args);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_NE(answer["error"], "Workspace required");
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RenderingTest, RestartForRenderingWithNoPageToAskRestartsInsideTheCall) {
    int restarted = 0;
    set_restart_action([&restarted](const fw::App&) { ++restarted; });
    // The zem workspace on its organisations page is an application page for the guard but is not
    // asked by the coordination, whose pages end in "/app".
    t->add_window("workspace-zem", service + "/admin/organizations");
    EXPECT_EQ(t->call("workspace-zem", "set_gpu_acceleration", {{"enabled", false}})["ok"], true);
    EXPECT_EQ(t->call("workspace-zem", "restart_for_rendering")["ok"], true);
    // The restart ran inside the call, and no request was opened.
    EXPECT_EQ(restarted, 1);
    EXPECT_FALSE(host_state(app()).open_request.copy());
}

} // namespace
} // namespace nuvek::testing
