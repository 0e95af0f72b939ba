#include "coordination_fixture.hpp"

#include "controls.hpp"

#include <set>
#include <thread>

namespace nuvek::testing {
namespace {

TEST(AppPath, EndsWithAppOnlyAtTheVeryEnd) {
    EXPECT_TRUE(path_ends_with_app("/app"));
    EXPECT_TRUE(path_ends_with_app("/org/acme/app"));
    EXPECT_FALSE(path_ends_with_app("/org/acme/app/"));
    EXPECT_FALSE(path_ends_with_app("/org/acme/apps"));
    EXPECT_FALSE(path_ends_with_app("app"));
    EXPECT_FALSE(path_ends_with_app("/"));
}

TEST_F(CoordinationTest, WithoutWorkspaceWindowsEachKindIsCarriedOutAtOnce) {
    ASSERT_TRUE(begin(RequestKind::rendering_restart));
    EXPECT_EQ(restarts->load(), 1);
    EXPECT_FALSE(open_request());

    ASSERT_TRUE(begin(RequestKind::quit));
    t->sim->drain();
    EXPECT_EQ(t->sim->quit_code(), std::optional<int>(0));
    EXPECT_FALSE(open_request());
}

TEST_F(CoordinationTest, SelectionTakesWorkspaceLabelsOnlyAndOneForAClose) {
    t->add_window("workspace-acme", service + "/org/acme");
    t->add_window("workspace-beta", service + "/org/beta");
    t->add_window("workspac-x", service + "/");
    EXPECT_EQ(select_workspace_windows(app(), std::nullopt),
              (std::vector<std::string>{"workspace-acme", "workspace-beta"}));
    EXPECT_EQ(select_workspace_windows(app(), std::string("workspace-beta")),
              (std::vector<std::string>{"workspace-beta"}));
    EXPECT_TRUE(select_workspace_windows(app(), std::string("workspace-gone")).empty());
}

TEST_F(CoordinationTest, PagesNotOnTheApplicationPageAllowAtOnceWithoutBeingAsked) {
    t->add_window("workspace-acme", service + "/org/acme/app/"); // goes on after "/app"
    t->add_window("workspace-beta", "https://elsewhere.example/app");
    t->add_window("workspace-gamma", service + "/org/gamma/app");
    t->sim->fail("url", "workspace-gamma"); // unreadable counts as allowing
    auto id = begin(RequestKind::update_restart);
    ASSERT_TRUE(id);
    EXPECT_FALSE(open_request());
    EXPECT_EQ(events("nuvek:restart-ready"), (std::vector<nlohmann::json>{ready(*id, true)}));
    for (const char* label : {"workspace-acme", "workspace-beta", "workspace-gamma"}) {
        EXPECT_EQ(prepare_quit_events(label), 0) << label;
    }
}

TEST_F(CoordinationTest, AskedPagesGetThePrepareQuitEventWithTheId) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    auto id = begin(RequestKind::update_restart);
    ASSERT_TRUE(id);
    EXPECT_EQ(t->sim->dom_events("workspace-acme"),
              (std::vector<fw::SimBackend::DomEvent>{
                  {"nuvek:desktop-prepare-quit", nlohmann::ordered_json{{"id", *id}}}}));
    EXPECT_TRUE(t->sim->evaluated("workspace-acme").empty());
    auto open = open_request();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->waiting, (std::set<std::string>{"workspace-acme"}));
    EXPECT_TRUE(events("nuvek:restart-ready").empty());
}

TEST_F(CoordinationTest, APageThatCannotBeAskedRefusesAtOnce) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    t->add_window("workspace-beta", service + "/org/beta/app");
    t->sim->fail("evaluate", "workspace-acme");
    auto id = begin(RequestKind::update_restart);
    ASSERT_TRUE(id);
    EXPECT_FALSE(open_request());
    EXPECT_EQ(events("nuvek:restart-ready"), (std::vector<nlohmann::json>{ready(*id, false)}));
    // beta was still asked; its late answer changes nothing.
    EXPECT_EQ(prepare_quit_events("workspace-beta"), 1);
    EXPECT_EQ(ack("workspace-beta", *id, true)["ok"], true);
    EXPECT_EQ(events("nuvek:restart-ready").size(), 1u);
}

// Workspace windows as the host opens them, with their own close and destroy handlers, at their
// application page.
void open_at_app_page(TestApp& t, const std::string& slug) {
    ASSERT_EQ(t.call("controls", "open_workspace", {{"slug", slug}})["ok"], true);
    t.sim->drain();
    t.sim->set_url("workspace-" + slug, service + "/org/" + slug + "/app");
}

// A window that goes while a request waits on it leaves the request: an application-wide one
// stops waiting for it, and its own close request ends without being carried out or refused.
TEST_F(CoordinationTest, AWindowThatGoesLeavesTheRequest) {
    open_at_app_page(*t, "acme");
    open_at_app_page(*t, "beta");
    auto id = begin(RequestKind::update_restart);
    ASSERT_TRUE(id);
    t->on_main([&] { (void)app().destroy("workspace-acme"); });
    auto open = open_request();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->waiting, std::set<std::string>{"workspace-beta"});
    EXPECT_EQ(ack("workspace-beta", *id, true)["ok"], true);
    EXPECT_FALSE(open_request());
    EXPECT_EQ(events("nuvek:restart-ready"), (std::vector<nlohmann::json>{ready(*id, true)}));

    set_waiter_delay(std::chrono::milliseconds(150));
    ASSERT_TRUE(begin(RequestKind::close_window, "workspace-beta"));
    t->on_main([&] { (void)app().destroy("workspace-beta"); });
    EXPECT_FALSE(open_request());
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // past the waiter's wake
    t->sim->drain();
    EXPECT_TRUE(events("nuvek:close-blocked").empty());
}

// A close request waits on a page that runs no scripts; the user recovers the workspace, which
// builds a new window under the same label. When the waiter wakes, the new window stays open.
TEST_F(CoordinationTest, ACloseRequestNeverActsOnAWindowBuiltLaterUnderItsLabel) {
    set_waiter_delay(std::chrono::milliseconds(150));
    open_at_app_page(*t, "acme");
    t->sim->set_stopped("workspace-acme", true);
    EXPECT_FALSE(t->sim->user_close("workspace-acme"));
    ASSERT_TRUE(open_request());
    host_state(app()).failed_workspaces.with(
        [](std::set<std::string>& failed) { failed.insert("workspace-acme"); });
    ASSERT_EQ(t->call("controls", "recover_workspace", {{"slug", "acme"}})["ok"], true);
    EXPECT_FALSE(open_request());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    t->sim->drain();
    EXPECT_TRUE(app().has_window("workspace-acme"));
    auto calls = t->sim->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "request_close:workspace-acme"), 0);
    EXPECT_TRUE(events("nuvek:close-blocked").empty());
    // Its own close is asked of its page again, as for any window.
    t->sim->set_url("workspace-acme", service + "/org/acme/app");
    EXPECT_FALSE(t->sim->user_close("workspace-acme"));
    EXPECT_TRUE(open_request());
}

// Only the document that was asked answers: once the page has moved on (even to the same
// address), an answer with the request's id is not its to give.
TEST_F(CoordinationTest, AnAnswerFromAnotherDocumentOfTheAskedWindowIsIgnored) {
    open_at_app_page(*t, "acme");
    auto id = begin(RequestKind::update_restart);
    ASSERT_TRUE(id);
    t->on_main([&] { t->sim->events()->on_document_replaced("workspace-acme"); });
    EXPECT_EQ(ack("workspace-acme", *id, true)["ok"], true);
    ASSERT_TRUE(open_request());
    EXPECT_TRUE(events("nuvek:restart-ready").empty());
}

// When the waiter wakes, a page that never got the request (its web process runs no scripts:
// stopped, or busy beyond the waiter) counts as failed and allows; a page that got it and did not
// answer refuses, however busy it was when asked.
TEST_F(CoordinationTest, AtTheWaitersDecisionOnlyPagesThatGotTheRequestRefuse) {
    struct Case {
        const char* name;
        bool acme_stopped; // acme's web process never runs the dispatch
        bool beta_stopped;
        bool allowed;
    };
    const Case cases[] = {
        {"every page stopped", true, true, true},
        {"one page stopped, one silent", true, false, false},
        {"no page stopped, both silent", false, false, false},
    };
    set_waiter_delay(std::chrono::milliseconds(150));
    t->add_window("workspace-acme", service + "/org/acme/app");
    t->add_window("workspace-beta", service + "/org/beta/app");
    for (const auto& c : cases) {
        t->sim->set_stopped("workspace-acme", c.acme_stopped);
        t->sim->set_stopped("workspace-beta", c.beta_stopped);
        auto before = events("nuvek:restart-ready").size();
        auto id = begin(RequestKind::update_restart);
        ASSERT_TRUE(id) << c.name;
        t->sim->drain();
        auto open = open_request();
        ASSERT_TRUE(open) << c.name; // nothing decides before the waiter
        EXPECT_EQ(open->waiting, (std::set<std::string>{"workspace-acme", "workspace-beta"})) << c.name;
        EXPECT_TRUE(t->wait_for([&] { return events("nuvek:restart-ready").size() > before; })) << c.name;
        EXPECT_EQ(events("nuvek:restart-ready").back(), ready(*id, c.allowed)) << c.name;
        EXPECT_FALSE(open_request()) << c.name;
    }
}

// A page busy when asked gets the request once its own script ends, and its answer then decides,
// for every kind of request.
TEST_F(CoordinationTest, APageBusyWhenAskedAnswersForItselfOnceItGetsTheRequest) {
    set_waiter_delay(std::chrono::milliseconds(300));
    t->add_window("workspace-acme", service + "/org/acme/app");
    t->sim->set_stopped("workspace-acme", true);
    auto id = begin(RequestKind::quit);
    ASSERT_TRUE(id);
    EXPECT_EQ(prepare_quit_events("workspace-acme"), 0);
    t->sim->set_stopped("workspace-acme", false); // its script ends: the event runs in the page
    EXPECT_EQ(prepare_quit_events("workspace-acme"), 1);
    t->sim->drain();
    ASSERT_TRUE(open_request());
    EXPECT_EQ(open_request()->delivered, (std::set<std::string>{"workspace-acme"}));
    // Silent past the waiter: refused, the host keeps running.
    EXPECT_TRUE(t->wait_for([&] { return !events("nuvek:close-blocked").empty(); }));
    t->sim->drain();
    EXPECT_FALSE(t->sim->quit_code());

    for (bool allowed : {false, true}) {
        t->sim->set_stopped("workspace-acme", true);
        auto close = begin(RequestKind::close_window, "workspace-acme");
        ASSERT_TRUE(close);
        t->sim->set_stopped("workspace-acme", false);
        t->sim->drain();
        EXPECT_EQ(ack("workspace-acme", *close, allowed)["ok"], true);
        t->sim->drain();
        // The quit's refusal and the refused close's; an allowed close adds none.
        EXPECT_EQ(events("nuvek:close-blocked").size(), 2u);
        EXPECT_EQ(static_cast<bool>(t->sim->window("workspace-acme")), !allowed);
    }
}

// A page that gets the request only after the waiter has decided changes nothing.
TEST_F(CoordinationTest, ADeliveryAfterTheDecisionIsIgnored) {
    set_waiter_delay(std::chrono::milliseconds(100));
    t->add_window("workspace-acme", service + "/org/acme/app");
    t->sim->set_stopped("workspace-acme", true);
    auto first = begin(RequestKind::update_restart);
    ASSERT_TRUE(first);
    EXPECT_TRUE(t->wait_for([&] { return !events("nuvek:restart-ready").empty(); }));
    EXPECT_EQ(events("nuvek:restart-ready"), (std::vector<nlohmann::json>{ready(*first, true)}));
    auto second = begin(RequestKind::update_restart); // held behind the first, in order
    ASSERT_TRUE(second);
    t->sim->set_stopped("workspace-acme", false);
    t->sim->drain();
    auto open = open_request();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->id, *second);
    EXPECT_EQ(open->delivered, (std::set<std::string>{"workspace-acme"}));
    EXPECT_EQ(events("nuvek:restart-ready").size(), 1u);
}

TEST_F(CoordinationTest, AnOldWaiterLeavesANewerRequestAlone) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    auto first = begin(RequestKind::update_restart);
    ASSERT_TRUE(first);
    t->on_main([&] { decide_pending_request(app(), *first, false); });
    auto second = begin(RequestKind::update_restart);
    ASSERT_TRUE(second);
    request_timeout_waiter(app(), *first, std::chrono::milliseconds(1));
    auto open = open_request();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->id, *second);
}

TEST_F(CoordinationTest, ASecondRequestWhileOneIsOpenIsRefusedAndChangesNothing) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    auto first = begin(RequestKind::close_window, "workspace-acme");
    ASSERT_TRUE(first);
    for (auto kind : {RequestKind::quit, RequestKind::rendering_restart, RequestKind::update_restart}) {
        auto again = begin(kind);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "Finish the open save or close request first.");
    }
    auto open = open_request();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->id, *first);
    EXPECT_EQ(open->window, std::optional<std::string>("workspace-acme"));
    EXPECT_EQ(prepare_quit_events("workspace-acme"), 1);
}

TEST_F(CoordinationTest, ACarriedOutCloseAllowsAndRequestsTheCloseOfThatWindowOnly) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    t->add_window("workspace-beta", service + "/org/beta/app");
    auto id = begin(RequestKind::close_window, "workspace-acme");
    ASSERT_TRUE(id);
    EXPECT_EQ(prepare_quit_events("workspace-beta"), 0);
    // Answers from a window not asked, or with another id, are ignored.
    EXPECT_EQ(ack("workspace-beta", *id, false)["ok"], true);
    EXPECT_EQ(ack("workspace-acme", fw::uuid_v4(), false)["ok"], true);
    ASSERT_TRUE(open_request());

    EXPECT_EQ(ack("workspace-acme", *id, true)["ok"], true);
    EXPECT_FALSE(open_request());
    EXPECT_EQ(host_state(app()).close_allowed.copy(), (std::set<std::string>{"workspace-acme"}));
    t->sim->drain();
    auto calls = t->sim->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "request_close:workspace-acme"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "request_close:workspace-beta"), 0);
    EXPECT_TRUE(events("nuvek:close-blocked").empty());
}

TEST_F(CoordinationTest, ARefusedCloseOrQuitBringsTheControlWindowForward) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    for (bool quit : {false, true}) {
        t->on_main([&] { (void)app().hide(controls_label); });
        auto id = quit ? begin(RequestKind::quit) : begin(RequestKind::close_window, "workspace-acme");
        ASSERT_TRUE(id);
        EXPECT_EQ(ack("workspace-acme", *id, false)["ok"], true);
        t->sim->drain();
        auto controls = t->sim->window(controls_label);
        ASSERT_TRUE(controls);
        EXPECT_TRUE(controls->visible);
        EXPECT_TRUE(controls->focused);
    }
    EXPECT_EQ(events("nuvek:close-blocked").size(), 2u);
    EXPECT_TRUE(host_state(app()).close_allowed.copy().empty());
    EXPECT_FALSE(t->sim->quit_code());
    EXPECT_TRUE(t->sim->window("workspace-acme"));
}

TEST_F(CoordinationTest, AQuitAllowedByEveryAskedPageExitsWithCodeZero) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    t->add_window("workspace-beta", service + "/org/beta/app");
    auto id = begin(RequestKind::quit);
    ASSERT_TRUE(id);
    EXPECT_EQ(ack("workspace-acme", *id, true)["ok"], true);
    EXPECT_EQ(ack("workspace-acme", *id, true)["ok"], true); // a second answer counts once
    t->sim->drain();
    EXPECT_FALSE(t->sim->quit_code());
    EXPECT_EQ(ack("workspace-beta", *id, true)["ok"], true);
    t->sim->drain();
    EXPECT_EQ(t->sim->quit_code(), std::optional<int>(0));
}

TEST_F(CoordinationTest, ARefusedRenderingRestartReachesEveryWorkspaceWindow) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    t->add_window("workspace-beta", service + "/org/beta/app");
    t->add_window("workspace-gamma", service + "/org/gamma"); // not asked
    auto id = begin(RequestKind::rendering_restart);
    ASSERT_TRUE(id);
    EXPECT_EQ(ack("workspace-beta", *id, false)["ok"], true);
    t->sim->drain();
    EXPECT_EQ(restarts->load(), 0);
    // A plain Event: no detail.
    const fw::SimBackend::DomEvent cancelled{"nuvek:rendering-restart-cancelled", std::nullopt};
    for (const char* label : {"workspace-acme", "workspace-beta", "workspace-gamma"}) {
        auto events = t->sim->dom_events(label);
        EXPECT_EQ(std::count(events.begin(), events.end(), cancelled), 1) << label;
    }
    EXPECT_TRUE(t->sim->dom_events(controls_label).empty());
}

TEST_F(CoordinationTest, ARefusalOnTheWaiterThreadStillReachesThePages) {
    set_waiter_delay(std::chrono::milliseconds(50));
    t->add_window("workspace-acme", service + "/org/acme/app");
    ASSERT_TRUE(begin(RequestKind::rendering_restart));
    EXPECT_TRUE(
        t->wait_for([&] { return dom_events("workspace-acme", "nuvek:rendering-restart-cancelled") == 1; }));
    EXPECT_EQ(restarts->load(), 0);
}

TEST_F(CoordinationTest, ARenderingRestartAllowedByEveryPageRestarts) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    auto id = begin(RequestKind::rendering_restart);
    ASSERT_TRUE(id);
    EXPECT_EQ(restarts->load(), 0);
    EXPECT_EQ(ack("workspace-acme", *id, true)["ok"], true);
    EXPECT_EQ(restarts->load(), 1);
}

} // namespace
} // namespace nuvek::testing
