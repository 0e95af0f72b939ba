// The page commands resume_desktop_session, forget_desktop_session and cancel_desktop_sign_in.
#include "auth_fakes.hpp"

#include "auth_broker/credential.hpp"
#include "auth_broker/sign_in.hpp"

namespace nuvek::testing {
namespace {

// Tests the page commands resume_desktop_session, forget_desktop_session and
// cancel_desktop_sign_in as the page calls them from the test app's "workspace-acme" window. A
// reply is a JSON object with ok and then either value or error; answered_null and failed_with
// build these two shapes. open_sign_in marks a browser sign-in as pending by writing its request
// id into state().pending, and some tests also write state().finishing. Each case checks how the
// commands treat open and finishing sign-ins against the fake store, the fake HTTP client and the
// statuses the page received. Tests that need a request stopped midway hold it at a Gate inside
// the HTTP handler.
const nlohmann::json answered_null = {{"ok", true}, {"value", nullptr}};

nlohmann::json failed_with(const std::string& message) {
    return {{"ok", false}, {"error", message}};
}

std::string acme_session() {
    return "{\"tenant\":\"acme\",\"token\":\"" + token_b +
           "\",\"target\":\"/org/acme/app\",\"expiresAt\":\"soon\",\"profile\":{\"id\":\"u1\",\"n\":2}}";
}

class SessionCommandsTest : public AuthTest {
protected:
    // Calls from the acme workspace window. Tests call t->call with another window name to call
    // from elsewhere.
    nlohmann::json call(const std::string& command) { return t->call("workspace-acme", command); }
    void open_sign_in(const std::string& id = "request-1") {
        state().pending.with([&](auto& pending) { pending["acme"] = id; });
    }
};

// A window whose URL is on another origin, and the controls window, get Workspace required for
// every command. A window whose URL cannot be read gets Workspace unavailable. The checks
// afterwards show that the refusals left the pending sign-in, the entry, the HTTP client and the
// page untouched.
TEST_F(SessionCommandsTest, CallersOutsideTheirWorkspaceAreRefusedBeforeAnythingHappens) {
    save_acme();
    open_sign_in();
    t->sim->set_url("workspace-acme", "https://other.example/");
    for (const char* command :
         {"resume_desktop_session", "forget_desktop_session", "cancel_desktop_sign_in"}) {
        EXPECT_EQ(call(command), failed_with("Workspace required")) << command;
        EXPECT_EQ(t->call("controls", command), failed_with("Workspace required")) << command;
    }
    t->sim->fail("url", "workspace-acme");
    EXPECT_EQ(call("cancel_desktop_sign_in"), failed_with("Workspace unavailable"));
    EXPECT_EQ(pending().size(), 1u);
    EXPECT_TRUE(store->get("acme"));
    EXPECT_TRUE(http->requests().empty());
    EXPECT_TRUE(statuses().empty());
}

// Resume answers null when nothing is saved and the service's session when a credential exists.
// While a sign-in is pending it answers null without a request, so the count stays at one.
TEST_F(SessionCommandsTest, ResumeAnswersTheSessionOrNull) {
    EXPECT_EQ(call("resume_desktop_session"), answered_null); // nothing saved

    save_acme();
    http->set_handler([](const fw::HttpRequest&) { return http_answer(200, acme_session()); });
    EXPECT_EQ(call("resume_desktop_session"),
              (nlohmann::json{{"ok", true}, {"value", nlohmann::json::parse(acme_session())}}));

    open_sign_in();
    EXPECT_EQ(call("resume_desktop_session"), answered_null);
    EXPECT_EQ(http->requests().size(), 1u) << "no request while a sign-in is open";
}

// The first resume after a 401 reports it and removes the entry, so the second finds nothing and
// sends nothing. An unparseable entry gives the invalid message and stays in the store.
TEST_F(SessionCommandsTest, ResumeAfterARefusedTokenFailsOnceThenAnswersNull) {
    save_acme();
    http->set_handler([](const fw::HttpRequest&) { return http_answer(401); });
    EXPECT_EQ(call("resume_desktop_session"), failed_with("Sign in again to open this workspace."));
    EXPECT_EQ(call("resume_desktop_session"), answered_null);
    EXPECT_EQ(http->requests().size(), 1u);

    store->put("acme", "not json");
    EXPECT_EQ(call("resume_desktop_session"), failed_with("Saved sign-in is invalid"));
    EXPECT_EQ(store->get("acme"), "not json");
}

// The gate holds back the 401 until commit_sign_in has saved token_b for the same slug. The
// refusal of token_a must then leave the entry, because it no longer holds token_a, and the last
// store operation is the read that found the new token.
TEST_F(SessionCommandsTest, ARefusedResumeKeepsTheCredentialASignInSavedMeanwhile) {
    save_acme(token_a);
    auto gate = std::make_shared<Gate>();
    http->set_handler([gate](const fw::HttpRequest&) {
        gate->wait();
        return http_answer(401);
    });
    auto reply = t->call_async("workspace-acme", "resume_desktop_session");
    ASSERT_TRUE(gate->reached()) << "the old token is on its way to the service";
    // A browser sign-in of the same workspace commits its fresh credential meanwhile.
    state().pending.with([&](auto& pending) { pending["acme"] = "request-1"; });
    // The commit runs on the blocking pool, with the pending entry set just before it naming the
    // same request id.
    auto committed = run(app().blocking(
        [this] { return commit_sign_in(app(), "acme", "request-1", token_b, "/org/acme/app"); }));
    ASSERT_TRUE(committed && committed->ok() && committed->value());
    state().pending.with([&](auto& pending) { pending.erase("acme"); });
    gate->open();
    // The reply slot is read on the main thread through on_main, both while waiting and when
    // checking it.
    ASSERT_TRUE(t->wait_for([&] {
        std::optional<nlohmann::json> seen;
        t->on_main([&] { seen = *reply; });
        return seen.has_value();
    }));
    t->on_main([&] { EXPECT_EQ(**reply, failed_with("Sign in again to open this workspace.")); });
    EXPECT_EQ(store->get("acme"), credential_text({token_b, "/org/acme/app"}));
    EXPECT_EQ(store->operations().back(), "read:acme") << "the fresh entry was read and not removed";
}

// With nine saves stuck behind one held dialog, resume must still complete. The dialog count and
// dialog requests staying at one show that it opened no dialog and released no save.
TEST_F(SessionCommandsTest, SavesWaitingForTheirDialogHoldNoThreadAResumeNeeds) {
    // More saves than the blocking pool has threads: the window's dialog left open by the user,
    // the other saves waiting their turn behind it.
    t->sim->hold_dialogs();
    std::vector<std::shared_ptr<std::optional<nlohmann::json>>> saves;
    for (int i = 0; i < 9; ++i) {
        saves.push_back(t->call_async("workspace-acme", "save_workspace_file",
                                      {{"name", "report-" + std::to_string(i) + ".txt"}, {"content", "x"}}));
    }
    ASSERT_TRUE(t->wait_for([&] { return t->sim->open_dialogs() == 1; }));

    save_acme();
    http->set_handler([](const fw::HttpRequest&) { return http_answer(200, acme_session()); });
    EXPECT_EQ(call("resume_desktop_session"),
              (nlohmann::json{{"ok", true}, {"value", nlohmann::json::parse(acme_session())}}));
    EXPECT_EQ(t->sim->open_dialogs(), 1u);
    EXPECT_EQ(t->sim->dialog_requests().size(), 1u);

    // Answering each dialog with no file lets every save finish, and each reply is then ok with
    // value false.
    for (int i = 0; i < 9; ++i) {
        t->sim->answer_dialog(std::nullopt);
    }
    ASSERT_TRUE(t->wait_for([&] {
        bool all = true;
        t->on_main([&] {
            for (const auto& save : saves) {
                all = all && save->has_value();
            }
        });
        return all;
    }));
    t->on_main([&] {
        for (const auto& save : saves) {
            EXPECT_EQ(**save, (nlohmann::json{{"ok", true}, {"value", false}}));
        }
    });
}

// A sign-in opened while the request is held takes precedence. Even though the service then
// refuses the token, resume answers null instead of the sign-in-again error.
TEST_F(SessionCommandsTest, ASignInThatStartsDuringResumeWinsWhateverTheRequestGave) {
    save_acme();
    auto gate = std::make_shared<Gate>();
    http->set_handler([gate](const fw::HttpRequest&) {
        gate->wait();
        return http_answer(401);
    });
    auto reply = t->call_async("workspace-acme", "resume_desktop_session");
    ASSERT_TRUE(gate->reached());
    open_sign_in();
    gate->open();
    ASSERT_TRUE(t->wait_for([&] {
        std::optional<nlohmann::json> seen;
        t->on_main([&] { seen = *reply; });
        return seen.has_value();
    }));
    t->on_main([&] { EXPECT_EQ(**reply, answered_null); });
}

// With no entry, forget still clears the pending and finishing marks for acme, answers null, sends
// no request and sends the page no status.
TEST_F(SessionCommandsTest, ForgetWithNothingSavedSendsNothing) {
    open_sign_in();
    state().finishing.with([](auto& finishing) { finishing["acme"] = "request-1"; });
    EXPECT_EQ(call("forget_desktop_session"), answered_null);
    EXPECT_TRUE(http->requests().empty());
    EXPECT_TRUE(pending().empty());
    EXPECT_TRUE(finishing().empty());
    EXPECT_TRUE(statuses().empty());
}

// Every answer, including a refusal, a server error and a timeout, leaves the entry removed and
// the reply null. One DELETE is sent per round, with the saved token as bearer and no body, so the
// request count equals the number of answers.
TEST_F(SessionCommandsTest, ForgetDeletesAndRevokesWhateverTheServiceAnswers) {
    const std::vector<fw::HttpResult> answers = {http_answer(204), http_answer(401), http_answer(500),
                                                 http_failure(fw::HttpErrorKind::timeout)};
    for (const auto& answer : answers) {
        save_acme(token_b);
        http->set_handler([answer](const fw::HttpRequest&) { return answer; });
        EXPECT_EQ(call("forget_desktop_session"), answered_null);
        EXPECT_FALSE(store->get("acme"));
    }
    const auto sent = http->requests();
    ASSERT_EQ(sent.size(), answers.size());
    for (const auto& request : sent) {
        EXPECT_EQ(request.method, "DELETE");
        EXPECT_EQ(request.url, origin + "/api/auth/desktop/session");
        EXPECT_EQ(request.headers,
                  (fw::HttpHeaders{{"x-org-slug", "acme"}, {"Authorization", "Bearer " + token_b}}));
        EXPECT_FALSE(request.body);
    }
}

// An entry that fails the checks is deleted without a DELETE. Forget also closes the pending
// sign-in, after which resume answers null because nothing is saved.
TEST_F(SessionCommandsTest, ForgetRemovesAnInvalidEntryWithoutAskingTheService) {
    store->put("acme", "[]");
    open_sign_in();
    EXPECT_EQ(call("resume_desktop_session"), answered_null) << "a sign-in is open";
    EXPECT_EQ(call("forget_desktop_session"), answered_null);
    EXPECT_FALSE(store->get("acme"));
    EXPECT_TRUE(pending().empty());
    EXPECT_TRUE(http->requests().empty()) << "no token it could trust, so no DELETE";
    EXPECT_EQ(call("resume_desktop_session"), answered_null);
}

// A read failure is reported, but only after the pending sign-in has been dropped. A failed
// removal has its own message. When the HTTP client cannot be made, the error comes after the
// entry is already removed and nothing is sent.
TEST_F(SessionCommandsTest, ForgetReportsStoreAndClientProblems) {
    store->fail_read = true;
    open_sign_in();
    EXPECT_EQ(call("forget_desktop_session"),
              failed_with("Unlock your operating system\u2019s credential store, then try again."));
    EXPECT_TRUE(pending().empty()) << "the open sign-in is dropped before the store is touched";
    store->fail_read = false;

    save_acme();
    store->fail_remove = true;
    EXPECT_EQ(call("forget_desktop_session"), failed_with("Saved sign-in could not be removed."));
    store->fail_remove = false;

    http_unavailable = true;
    EXPECT_EQ(call("forget_desktop_session"), failed_with("Connection unavailable"));
    EXPECT_FALSE(store->get("acme")) << "the entry is gone before the client is made";
    EXPECT_TRUE(http->requests().empty());
}

// Cancel answers null and sends a cancelled status even when no sign-in is open. So two calls give
// two statuses and two deliveries, and the pending sign-in is dropped.
TEST_F(SessionCommandsTest, CancelEndsTheOpenSignInAndAlwaysTellsThePage) {
    EXPECT_EQ(call("cancel_desktop_sign_in"), answered_null);
    open_sign_in();
    EXPECT_EQ(call("cancel_desktop_sign_in"), answered_null);
    EXPECT_TRUE(pending().empty());
    const Status cancelled{"cancelled", "Sign-in cancelled."};
    EXPECT_EQ(statuses(), (std::vector<Status>{cancelled, cancelled}));
    EXPECT_EQ(t->sim->delivered("workspace-acme").size(), 2u);
    // The page event carries the same record as the DOM event, in the same member order.
    const auto scripts = t->sim->evaluated("workspace-acme");
    // Finds the first script that starts with the page-event deliverer; rfind at position 0 acts
    // as a starts-with test.
    const auto event = std::find_if(scripts.begin(), scripts.end(), [](const std::string& s) {
        return s.rfind("window.__NUVEK_DELIVER__", 0) == 0;
    });
    ASSERT_NE(event, scripts.end());
    EXPECT_NE(event->find(",{\"state\":\"cancelled\",\"message\":\"Sign-in cancelled.\"});"),
              std::string::npos)
        << *event;
}

// While a finishing mark exists, cancel is refused, the pending entry keeps its request id and the
// page gets no status.
TEST_F(SessionCommandsTest, CancelIsRefusedWhileFinishing) {
    open_sign_in();
    state().finishing.with([](auto& finishing) { finishing["acme"] = "request-1"; });
    EXPECT_EQ(call("cancel_desktop_sign_in"), failed_with("Sign-in is finishing. Please wait."));
    EXPECT_EQ(pending().at("acme"), "request-1");
    EXPECT_TRUE(statuses().empty());
}

} // namespace
} // namespace nuvek::testing
