/*
 * Drives the prepare_restart, acknowledge_restart and cancel_restart commands as windows call
 * them, using the coordination fixture's simulated application. Only the control window may call
 * prepare_restart; it opens one application-wide update_restart request, and the pages on the
 * application page receive the prepare-quit event. Workspace pages answer through
 * acknowledge_restart. The outcome reaches the control window as a single "nuvek:restart-ready"
 * event carrying the id and whether the restart is allowed. The tests cover caller rules and error
 * texts, show that one refusal decides, and check that answers or cancellations arriving after the
 * decision change nothing.
 */
#include "coordination_fixture.hpp"

#include "commands.hpp"

#include "fw/invocation.hpp"

namespace nuvek::testing {
namespace {

// Both prepare_restart and cancel_restart reply with this text when called from any window other
// than the control window.
const std::string software_update_only = "This action belongs to Software Update.";

// Builds the exact reply a failing command returns, so it can be compared whole with t->call.
nlohmann::json error_of(const std::string& text) {
    return {{"ok", false}, {"error", text}};
}

TEST_F(CoordinationTest, PrepareRestartWithoutWindowsEmitsReadyBeforeItAnswers) {
    // The page keeps early answers by id, so the event may (and here must) come first.
    std::optional<std::size_t> delivered_at_answer;
    std::optional<std::string> reply;
    // The command is built and dispatched on the main thread. Its reply callback records how many
    // deliveries had already reached the control window when the answer was written.
    t->on_main([&] {
        auto call = fw::make_invocation(app(), "prepare_restart", controls_label, nlohmann::json::object(),
                                        [&](std::string text) {
                                            delivered_at_answer = t->sim->delivered(controls_label).size();
                                            reply = text;
                                        });
        ASSERT_TRUE(dispatch_command(call));
    });
    ASSERT_TRUE(reply);
    auto answer = nlohmann::json::parse(*reply);
    ASSERT_EQ(answer["ok"], true);
    std::string id = answer["value"];
    // With no workspace windows the request is decided during dispatch, so exactly one delivery,
    // the ready event, comes before the reply.
    EXPECT_EQ(delivered_at_answer, std::optional<std::size_t>(1));
    EXPECT_EQ(events("nuvek:restart-ready"), (std::vector<nlohmann::json>{ready(id, true)}));
}

TEST_F(CoordinationTest, PrepareRestartBelongsToTheControlWindowAndOpensOneRequest) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    // A workspace page may not start the restart, and its attempt opens no request.
    EXPECT_EQ(t->call("workspace-acme", "prepare_restart"), error_of(software_update_only));
    EXPECT_FALSE(open_request());

    auto first = t->call(controls_label, "prepare_restart");
    ASSERT_EQ(first["ok"], true);
    // A second call while the first request is open is refused with the shared open-request text.
    EXPECT_EQ(t->call(controls_label, "prepare_restart"),
              error_of("Finish the open save or close request first."));
    auto open = open_request();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->id, first["value"]);
    EXPECT_EQ(open->kind, RequestKind::update_restart);
    // The request names no window, so it covers the whole application.
    EXPECT_FALSE(open->window);
}

// One page allows, the other refuses; the refusal decides whatever the order, and the answer
// that comes after the decision is ignored.
class AllowAndRefuse : public CoordinationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AllowAndRefuse, RefusesOnTheRefusal) {
    // true has the refusing page answer first; false has the allowing page answer first.
    const bool refusal_first = GetParam();
    t->add_window("workspace-acme", service + "/org/acme/app");
    t->add_window("workspace-beta", service + "/org/beta/app");
    auto started = t->call(controls_label, "prepare_restart");
    ASSERT_EQ(started["ok"], true);
    std::string id = started["value"];
    EXPECT_EQ(prepare_quit_events("workspace-acme"), 1);
    EXPECT_EQ(prepare_quit_events("workspace-beta"), 1);

    const std::string refuser = refusal_first ? "workspace-acme" : "workspace-beta";
    const std::string allower = refusal_first ? "workspace-beta" : "workspace-acme";
    if (!refusal_first) {
        // One allowance out of two asked pages returns ok with a null value and decides nothing
        // yet.
        EXPECT_EQ(ack(allower, id, true), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
        EXPECT_TRUE(events("nuvek:restart-ready").empty());
    }
    EXPECT_EQ(ack(refuser, id, false)["ok"], true);
    EXPECT_EQ(events("nuvek:restart-ready"), (std::vector<nlohmann::json>{ready(id, false)}));
    if (refusal_first) {
        // The allower answers after the decision; the answer is accepted but adds no second ready
        // event.
        EXPECT_EQ(ack(allower, id, true)["ok"], true);
    }
    EXPECT_EQ(events("nuvek:restart-ready").size(), 1u);
    EXPECT_FALSE(open_request());
}

// Bool() runs the test once with false and once with true.
INSTANTIATE_TEST_SUITE_P(EitherOrder, AllowAndRefuse, ::testing::Bool());

// The caller is judged by its label and its page's URL. The control window and a workspace page
// off the service both get "NUVEK workspace required", while a workspace whose URL cannot be read
// gets "Workspace unavailable".
TEST_F(CoordinationTest, AcknowledgeRestartCallerRules) {
    t->add_window("workspace-acme", "https://elsewhere.example/app");
    t->add_window("workspace-beta", service + "/org/beta/app");
    t->sim->fail("url", "workspace-beta");
    auto id = fw::uuid_v4();
    EXPECT_EQ(ack(controls_label, id, true), error_of("NUVEK workspace required"));
    EXPECT_EQ(ack("workspace-acme", id, true), error_of("NUVEK workspace required"));
    EXPECT_EQ(ack("workspace-beta", id, true), error_of("Workspace unavailable"));
    // Arguments are read before the caller is judged.
    auto missing = t->call(controls_label, "acknowledge_restart", {{"id", id}});
    // The call has no "allowed" argument, and fails with an argument error even from the control
    // window.
    EXPECT_EQ(missing["ok"], false);
    EXPECT_NE(missing["error"], "NUVEK workspace required");
}

TEST_F(CoordinationTest, CancelRestartRefusesOnlyTheNamedRequest) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    auto started = t->call(controls_label, "prepare_restart");
    ASSERT_EQ(started["ok"], true);
    std::string id = started["value"];

    EXPECT_EQ(t->call("workspace-acme", "cancel_restart", {{"id", id}}), error_of(software_update_only));
    // Without an id, the argument error comes before the caller check.
    auto no_id = t->call("workspace-acme", "cancel_restart");
    EXPECT_EQ(no_id["ok"], false);
    EXPECT_NE(no_id["error"], software_update_only);
    // Cancelling an unknown id still answers ok, and the open request stays open.
    EXPECT_EQ(t->call(controls_label, "cancel_restart", {{"id", fw::uuid_v4()}}),
              (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    ASSERT_TRUE(open_request());
    EXPECT_TRUE(events("nuvek:restart-ready").empty());

    EXPECT_EQ(t->call(controls_label, "cancel_restart", {{"id", id}}),
              (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    EXPECT_FALSE(open_request());
    EXPECT_EQ(events("nuvek:restart-ready"), (std::vector<nlohmann::json>{ready(id, false)}));
    // A page's allowance after the cancellation changes nothing.
    EXPECT_EQ(ack("workspace-acme", id, true)["ok"], true);
    EXPECT_EQ(events("nuvek:restart-ready").size(), 1u);
}

// cancel_restart refuses the open request by id whatever its kind. For a quit, this means the
// process does not exit and one close-blocked event is sent.
TEST_F(CoordinationTest, CancelRestartRefusesAQuitToo) {
    t->add_window("workspace-acme", service + "/org/acme/app");
    auto id = begin(RequestKind::quit);
    ASSERT_TRUE(id);
    EXPECT_EQ(t->call(controls_label, "cancel_restart", {{"id", *id}})["ok"], true);
    t->sim->drain();
    EXPECT_FALSE(t->sim->quit_code());
    EXPECT_EQ(events("nuvek:close-blocked").size(), 1u);
}

} // namespace
} // namespace nuvek::testing
