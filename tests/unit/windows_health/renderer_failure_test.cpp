#include "controls.hpp"
#include "host_state.hpp"
#include "setup.hpp"
#include "windows_health/controls_recovery.hpp"
#include "windows_health/renderer_failure.hpp"

#include "../support/test_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace nuvek::testing {
namespace {

// The payloads of the control page's events of one name, in order.
std::vector<nlohmann::json> payloads_of(TestApp& t, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (auto& [event, payload] : t.controls_events()) {
        if (event == name) {
            out.push_back(payload);
        }
    }
    return out;
}

std::vector<nlohmann::json> failures(TestApp& t) {
    return payloads_of(t, "nuvek:workspace-failed");
}

TEST(RendererFailure, TwoFailuresKeepOneMarkAndSendTwoEvents) {
    auto t = make_test_app();
    t->add_window("workspace-acme", "https://nuvek.zem.space/org/acme/app");
    t->on_main([&] { watch_renderer_failure(*t->app, "workspace-acme"); });
    t->sim->process_failure("workspace-acme", 0);
    t->sim->process_failure("workspace-acme", 1);
    EXPECT_EQ(host_state(*t->app).failed_workspaces.copy(), (std::set<std::string>{"workspace-acme"}));
    EXPECT_EQ(failures(*t), (std::vector<nlohmann::json>{{{"label", "workspace-acme"}, {"kind", 0}},
                                                         {{"label", "workspace-acme"}, {"kind", 1}}}));
    // The failed window itself is left alone.
    auto acme = t->sim->window("workspace-acme");
    ASSERT_TRUE(acme);
    EXPECT_TRUE(acme->visible);
}

TEST(RendererFailure, AnUnwatchedWindowReportsNothing) {
    auto t = make_test_app();
    t->add_window("workspace-acme", "https://nuvek.zem.space/org/acme/app");
    t->sim->process_failure("workspace-acme", 2);
    EXPECT_TRUE(host_state(*t->app).failed_workspaces.copy().empty());
    EXPECT_TRUE(failures(*t).empty());
}

TEST(RendererFailure, TheControlWindowIsShownButNotFocused) {
    auto t = make_test_app();
    t->add_window("workspace-acme", "https://nuvek.zem.space/org/acme/app");
    t->on_main([&] {
        watch_renderer_failure(*t->app, controls_label);
        (void)t->app->hide(controls_label);
        (void)t->app->focus("workspace-acme");
    });
    t->sim->process_failure(controls_label, 2);
    t->sim->drain();
    auto controls = t->sim->window(controls_label);
    ASSERT_TRUE(controls);
    EXPECT_TRUE(controls->visible);
    EXPECT_FALSE(controls->focused);
    EXPECT_EQ(host_state(*t->app).failed_workspaces.copy(), (std::set<std::string>{"controls"}));
    EXPECT_EQ(failures(*t), (std::vector<nlohmann::json>{{{"label", "controls"}, {"kind", 2}}}));
}

TEST(RendererFailure, OnlyTheControlWindowLoadsItsPageAgain) {
    auto t = make_test_app();
    t->add_window("workspace-acme", "https://nuvek.zem.space/org/acme/app");
    t->on_main([&] {
        watch_renderer_failure(*t->app, controls_label);
        watch_renderer_failure(*t->app, "workspace-acme");
    });
    t->sim->process_failure("workspace-acme", 0);
    t->sim->drain();
    auto calls = t->sim->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "reload:workspace-acme"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "reload:controls"), 0);
    t->sim->process_failure(controls_label, 0);
    t->sim->drain();
    calls = t->sim->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "reload:controls"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "reload:workspace-acme"), 0);
}

// A control page whose web process ends as soon as it starts is not loaded again without end: a
// few reloads, then one line that says why the window stays blank.
TEST(RendererFailure, TheControlWindowsReloadsAreBounded) {
    auto t = make_test_app();
    t->on_main([&] { watch_renderer_failure(*t->app, controls_label); });
    ::testing::internal::CaptureStderr();
    for (int failure = 0; failure < 6; ++failure) {
        t->sim->process_failure(controls_label, 0);
        t->sim->drain();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    const auto calls = t->sim->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "reload:controls"), 3);
    const std::string line = "the control window stays blank: its web process ended 4 times within 60 s";
    const auto at = said.find(line);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find("stays blank", at + line.size()), std::string::npos) << "said once: " << said;
    // Every failure is still reported to the page.
    EXPECT_EQ(failures(*t).size(), 6u);
}

TEST(RendererFailure, AReloadBudgetRefillsAsItsPeriodPasses) {
    using std::chrono::seconds;
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    ReloadBudget budget;
    EXPECT_TRUE(budget.admit(start));
    EXPECT_TRUE(budget.admit(start + seconds(20)));
    EXPECT_TRUE(budget.admit(start + seconds(40)));
    EXPECT_FALSE(budget.admit(start + seconds(59)));
    EXPECT_EQ(budget.recent(), 4u);
    // The first reload is a period old: one more is allowed, and only one.
    EXPECT_TRUE(budget.admit(start + seconds(60)));
    EXPECT_FALSE(budget.admit(start + seconds(61)));
    // Failures now and then, as a user's killed process, always reload.
    ReloadBudget occasional;
    for (int minute = 0; minute < 10; ++minute) {
        EXPECT_TRUE(occasional.admit(start + std::chrono::minutes(minute))) << minute;
    }
}

std::size_t controls_reloads_made(TestApp& t) {
    const auto calls = t.sim->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "reload:controls"));
}

void fail_controls(TestApp& t, int times) {
    for (int failure = 0; failure < times; ++failure) {
        t.sim->process_failure(controls_label, 0);
        t.sim->drain();
    }
}

// The ways a user asks for the control window: a second launch, and the menu items that bring it.
struct Ask {
    std::string name;
    std::function<void(TestApp&)> ask;
    std::optional<std::string> section; // what the page is then asked to show
};

std::vector<Ask> asks() {
    auto menu = [](std::string id) { return [id](TestApp& t) { t.sim->menu_click(id); }; };
    return {{"second launch", [](TestApp& t) { bring_controls_back(*t.app); }, std::nullopt},
            {"workspaces", menu("workspaces"), "workspaces"},
            {"updates", menu("updates"), "updates"},
            {"about", menu("about"), "about"}};
}

std::vector<nlohmann::json> sections_sent(TestApp& t) {
    return payloads_of(t, "nuvek:native-section");
}

std::unique_ptr<TestApp> app_watching_controls() {
    TestAppOptions options;
    options.setup = setup_application; // the menu, and the control window's failure watch
    return make_test_app(options);
}

TEST(ControlsRecovery, ABlankControlWindowIsLoadedAgainWhenTheUserAsksForIt) {
    for (const auto& [name, ask, section] : asks()) {
        auto t = app_watching_controls();
        ::testing::internal::CaptureStderr();
        fail_controls(*t, 4);
        (void)::testing::internal::GetCapturedStderr();
        ASSERT_EQ(controls_reloads_made(*t), 3u) << name;
        ASSERT_TRUE(controls_reloads(*t->app).exhausted()) << name;
        t->on_main([&] { (void)t->app->hide(controls_label); });
        ask(*t);
        t->sim->drain();
        EXPECT_EQ(controls_reloads_made(*t), 4u) << name;
        EXPECT_FALSE(controls_reloads(*t->app).exhausted()) << name;
        auto controls = t->sim->window(controls_label);
        ASSERT_TRUE(controls);
        EXPECT_TRUE(controls->visible) << name;
        EXPECT_TRUE(controls->focused) << name;
        // The section waits for the reloaded page (to which the framework hands it once it listens):
        // the blank one hears nothing.
        EXPECT_EQ(sections_sent(*t), std::vector<nlohmann::json>{}) << name;
        // Working again, it is only brought forward, and hears its section at once.
        ask(*t);
        t->sim->drain();
        EXPECT_EQ(controls_reloads_made(*t), 4u) << name;
        EXPECT_EQ(sections_sent(*t),
                  section ? std::vector<nlohmann::json>{*section} : std::vector<nlohmann::json>{})
            << name;
    }
}

// Its automatic reloads all used but none refused yet, the page is still running.
TEST(ControlsRecovery, AWorkingControlWindowIsNotLoadedAgain) {
    for (const int failures : {0, 3}) {
        for (const auto& [name, ask, section] : asks()) {
            auto t = app_watching_controls();
            fail_controls(*t, failures);
            ask(*t);
            t->sim->drain();
            EXPECT_EQ(controls_reloads_made(*t), static_cast<std::size_t>(failures))
                << name << " " << failures;
            auto controls = t->sim->window(controls_label);
            ASSERT_TRUE(controls);
            EXPECT_TRUE(controls->focused) << name;
            EXPECT_EQ(sections_sent(*t),
                      section ? std::vector<nlohmann::json>{*section} : std::vector<nlohmann::json>{})
                << name;
        }
    }
}

// A page that still cannot run spends the new budget as it did the first, and is said to stay blank
// once more; a later request brings it back again.
TEST(ControlsRecovery, TheNewBudgetIsBoundedAndItsRefusalSaidAgain) {
    auto t = app_watching_controls();
    ::testing::internal::CaptureStderr();
    fail_controls(*t, 4);
    t->sim->menu_click("about");
    t->sim->drain();
    fail_controls(*t, 6);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(controls_reloads_made(*t), 3u + 1u + 3u);
    EXPECT_TRUE(controls_reloads(*t->app).exhausted());
    const std::string line = "the control window stays blank: its web process ended 4 times within 60 s";
    const auto first = said.find(line);
    ASSERT_NE(first, std::string::npos) << said;
    const auto second = said.find(line, first + line.size());
    EXPECT_NE(second, std::string::npos) << "said again: " << said;
    EXPECT_EQ(said.find("stays blank", second + line.size()), std::string::npos)
        << "once per budget: " << said;
    bring_controls_back(*t->app);
    t->sim->drain();
    EXPECT_EQ(controls_reloads_made(*t), 8u);
}

TEST(RendererFailure, AFailedShowIsDroppedAndTheMarkStays) {
    auto t = make_test_app();
    t->add_window("workspace-acme", "https://nuvek.zem.space/org/acme/app");
    t->on_main([&] { watch_renderer_failure(*t->app, "workspace-acme"); });
    t->sim->fail("show", controls_label);
    t->sim->process_failure("workspace-acme", 1);
    EXPECT_EQ(host_state(*t->app).failed_workspaces.copy(), (std::set<std::string>{"workspace-acme"}));
    EXPECT_EQ(failures(*t).size(), 1u);
}

} // namespace
} // namespace nuvek::testing
