#include "controls.hpp"
#include "host_state.hpp"
#include "windows_health/renderer_failure.hpp"

#include "../support/test_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace nuvek::testing {
namespace {

std::vector<nlohmann::json> failures(TestApp& t) {
    std::vector<nlohmann::json> out;
    for (auto& [event, payload] : t.controls_events()) {
        if (event == "nuvek:workspace-failed") {
            out.push_back(payload);
        }
    }
    return out;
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
