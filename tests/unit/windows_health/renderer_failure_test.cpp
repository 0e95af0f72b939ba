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
