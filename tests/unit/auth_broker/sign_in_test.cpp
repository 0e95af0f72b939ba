// The browser sign-in flow: checks, the open request, the browser URL, polling, commit, hand-off,
// and what each end leaves behind.
#include "sign_in_fixture.hpp"

#include "auth_broker/credential.hpp"
#include "auth_broker/service_client.hpp"
#include "workspaces/workspace_windows.hpp"

#include <regex>

namespace nuvek::testing {
namespace {

// Any readiness answer that arrives but does not say ready ends with this text, so cases below use
// it to tell that a link got past the workspace check.
const std::string needs_setup =
    "This organization needs a desktop setup update. Ask its administrator to open NUVEK "
    "Registry \u2192 Desktop Integration.";

// Full default path: one readiness GET, one browser launch, two exchange polls (404, then
// success), the commit, and the session hand-off.
TEST_F(SignInTest, CompletesThroughTheBrowserAndHandsTheSessionToThePage) {
    EXPECT_EQ(sign_in(), std::nullopt);

    auto ready = http->requests_to("/api/auth/desktop/ready?org=acme");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].method, "GET");

    const auto opened = t->sim->opened_uris();
    ASSERT_EQ(opened.size(), 1u);
    std::smatch url;
    // The org pair is kept and two pairs are appended: a 64-hex request id and a 43-character
    // URL-safe challenge, which is the unpadded Base64 length of 32 bytes.
    ASSERT_TRUE(
        std::regex_match(opened[0], url,
                         std::regex("https://nuvek\\.zem\\.space/api/auth/qav/authorize\\?org=acme"
                                    "&desktop_request=([0-9a-f]{64})&desktop_challenge=([A-Za-z0-9_-]{43})")))
        << opened[0];

    auto polls = http->requests_to("/api/auth/qav/exchange");
    // Two polls, because the default exchange answers 404 to request 0 and succeeds on request 1.
    ASSERT_EQ(polls.size(), 2u);
    std::smatch body;
    ASSERT_TRUE(polls[0].body);
    ASSERT_TRUE(std::regex_match(*polls[0].body, body,
                                 std::regex("\\{\"id\":\"([0-9a-f]{64})\",\"kind\":\"desktop\",\"proof\":\"(["
                                            "0-9a-f]{64})\",\"tenant\":\"acme\"\\}")));
    EXPECT_EQ(polls[0].method, "POST");
    EXPECT_EQ(polls[0].headers, (fw::HttpHeaders{{"content-type", "application/json"}}));
    // Every poll resends an identical body, so the id and proof stay fixed for the whole sign-in.
    EXPECT_EQ(polls[1].body, polls[0].body);
    const std::string request_id = body[1], proof = body[2];
    // The browser gets the request id and only the challenge derived from the proof; the proof
    // itself is sent only in the exchange body.
    EXPECT_EQ(url[1], request_id);
    EXPECT_NE(proof, request_id);
    EXPECT_EQ(url[2], proof_challenge(proof));
    EXPECT_EQ(opened[0].find(proof), std::string::npos);
    // Version-4 UUIDs: the version and variant digits of each half.
    for (std::size_t half : {0u, 32u}) {
        // In a dash-free 32-digit UUID, index 12 holds the version digit and index 16 the variant
        // digit, and the 64-digit id is two such UUIDs.
        EXPECT_EQ(request_id[half + 12], '4');
        EXPECT_NE(std::string("89ab").find(request_id[half + 16]), std::string::npos);
    }

    EXPECT_EQ(statuses(), (std::vector<Status>{waiting, complete}));
    auto delivered = t->sim->delivered("workspace-acme");
    ASSERT_EQ(delivered.size(), 2u);
    // The first message delivered to the workspace window is the waiting status as a state/message
    // object.
    EXPECT_EQ(delivered[0].second, (nlohmann::json{{"state", waiting.state}, {"message", waiting.message}}));
    // The session body reaches the page inside the acceptSession call exactly as the fake returned
    // it.
    EXPECT_EQ(other_scripts(), (std::vector<std::string>{"window.__NUVEK_DESKTOP__.acceptSession(" +
                                                         session_of("acme", "/org/acme/app") + ",true);"}));
    const auto calls = t->sim->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "show:workspace-acme"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "focus:workspace-acme"), calls.end());

    // The saved credential holds the token and target from the exchange answer, and neither
    // bookkeeping map keeps an entry after success.
    EXPECT_EQ(store->get("acme"), credential_text({token_b, "/org/acme/app"}));
    EXPECT_TRUE(pending().empty());
    EXPECT_TRUE(finishing().empty());
}

TEST(SignInValues, RequestIdsAndChallengesFollowTheirForms) {
    const std::string a = make_request_id(), b = make_request_id();
    // Two consecutive ids must differ.
    EXPECT_NE(a, b);
    EXPECT_EQ(proof_challenge(std::string(64, '0')), "YOBb0bGVry-UES-nGXpciCiQWIQM58bflpN1a8YlD1U")
        << "SHA-256 of the 64 ASCII characters, URL-safe Base64 without padding (value from openssl)";
    const fw::Url plain = *fw::Url::parse(origin + "/api/auth/qav/authorize");
    // "+" and "/" in a value are percent-encoded, giving c%2B%2F.
    EXPECT_EQ(browser_sign_in_url(plain, "r", "c+/"),
              origin + "/api/auth/qav/authorize?desktop_request=r&desktop_challenge=c%2B%2F");
    // A "?" with an empty query gets no leading "&", and the fragment stays after the added pairs.
    const fw::Url empty = *fw::Url::parse(origin + "/api/auth/qav/authorize?#f");
    EXPECT_EQ(browser_sign_in_url(empty, "r", "c"),
              origin + "/api/auth/qav/authorize?desktop_request=r&desktop_challenge=c#f");
    // The query as it stands is kept, escapes included; only the two pairs are added.
    const fw::Url kept = *fw::Url::parse(origin + "/api/auth/qav/authorize?org=ac%6De&x=a+b");
    // Existing escapes such as %6D are not normalised, and the space in "r r" is written as "+".
    EXPECT_EQ(browser_sign_in_url(kept, "r r", "c"),
              origin + "/api/auth/qav/authorize?org=ac%6De&x=a+b&desktop_request=r+r&desktop_challenge=c");
}

// Only the exact origin (no port, no user info) and the exact path are accepted. org is compared
// after percent-decoding (ac%6De counts as acme), "+" is not read as a match, the first org wins
// when repeated, valueless or empty pairs are skipped, and a link with no org passes only for slug
// zem.
TEST_F(SignInTest, OnlyThisWorkspacesSignInLinkStartsIt) {
    FakeService service;
    service.ready = http_answer(500); // a link that passes the check ends at readiness
    serve(service);
    struct Case {
        std::string slug, url;
        bool passes;
    };
    const std::string path = origin + "/api/auth/qav/authorize";
    const std::vector<Case> cases = {
        {"zem", path, true},
        {"acme", path, false},
        {"acme", path + "?org=", false},
        {"zem", path + "?org=", false},
        {"acme", path + "?org=acme&org=other", true},
        {"other", path + "?org=acme&org=other", false},
        {"acme", path + "?org=ac%6De", true},
        {"acme", path + "?x&&org=acme", true},
        {"acme", path + "?org=ac+me", false},
        {"acme", path + "/?org=acme", false},
        {"acme", "https://nuvek.zem.space:8443/api/auth/qav/authorize?org=acme", false},
        {"acme", "https://u@nuvek.zem.space/api/auth/qav/authorize?org=acme", false},
        {"acme", "https://other.example/api/auth/qav/authorize?org=acme", false},
    };
    for (const auto& c : cases) {
        // A link that passes makes exactly one request, the readiness check; a refused link makes
        // none.
        const std::size_t before = http->requests().size();
        EXPECT_EQ(sign_in(*fw::Url::parse(c.url), c.slug),
                  c.passes ? needs_setup : "Start sign-in from this workspace.")
            << c.slug << " " << c.url;
        EXPECT_EQ(http->requests().size(), before + (c.passes ? 1 : 0));
    }
    EXPECT_TRUE(pending().empty());
}

// Transport failures give the connection message. Any non-200 status, the redirect included, gives
// needs_setup. Unparseable or oversized bodies cannot be checked. Valid JSON that is not an object
// with a boolean ready of true gives needs_setup, and so does an object that repeats ready with
// false.
TEST_F(SignInTest, ReadinessMustBeAnObjectWhoseReadyIsTrue) {
    const std::vector<std::pair<fw::HttpResult, std::string>> cases = {
        {http_failure(fw::HttpErrorKind::connect),
         "Unable to check this workspace. Check your connection and try again."},
        {http_failure(fw::HttpErrorKind::timeout),
         "Unable to check this workspace. Check your connection and try again."},
        {http_answer(302, "{\"ready\":true}"), needs_setup},
        {http_answer(503), needs_setup},
        {http_answer(200, "true"), needs_setup},
        {http_answer(200, ""), "Workspace setup could not be checked"},
        {http_answer(200, "{\"ready\":tru"), "Workspace setup could not be checked"},
        {http_failure(fw::HttpErrorKind::too_large, 200), "Workspace setup could not be checked"},
        {http_answer(200, "{\"ready\":\"true\"}"), needs_setup},
        {http_answer(200, "{\"ready\":1}"), needs_setup},
        {http_answer(200, "{\"other\":true}"), needs_setup},
        {http_answer(200, "{\"ready\":true,\"ready\":false}"), needs_setup},
    };
    for (const auto& [answer, message] : cases) {
        FakeService service;
        service.ready = answer;
        serve(service);
        EXPECT_EQ(sign_in(), message);
    }
    // No readiness failure opened the browser or left a pending entry.
    EXPECT_TRUE(t->sim->opened_uris().empty());
    EXPECT_TRUE(pending().empty());
    // With HTTP unavailable altogether, the flow ends with a message of its own.
    http_unavailable = true;
    EXPECT_EQ(sign_in(), "Connection unavailable");
}

TEST_F(SignInTest, ASecondSignInIsRefusedWhileTheFirstPollsAndTheFirstStillCompletes) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    FakeService service;
    // Exchange keeps answering 404 until done flips, so the first flow is still polling when the
    // second is tried.
    service.exchange = [done](int) { return *done ? http_answer(200, sign_in_return()) : http_answer(404); };
    serve(service);
    auto first = start();
    // Waiting for the first poll ensures the first request is already registered before the second
    // sign-in is refused.
    ASSERT_TRUE(t->wait_for([&] { return exchanges() >= 1; }));
    const auto open = pending();
    EXPECT_EQ(sign_in(), "Finish the open sign-in request, or cancel it first.");
    // The refusal leaves the first request's entry untouched.
    EXPECT_EQ(pending(), open);
    *done = true;
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.get(), std::nullopt);
    EXPECT_EQ(statuses(), (std::vector<Status>{waiting, complete}));
    // The handler now succeeds on every exchange, so an immediate new sign-in also completes.
    EXPECT_EQ(sign_in(), std::nullopt) << "after an end a new sign-in starts at once";
}

TEST_F(SignInTest, ASignInReplacesAnEntryThatFailsTheChecks) {
    // This stored entry is not a full credential; the sign-in overwrites it instead of failing on
    // it.
    store->put("acme", "{\"token\":\"x\"}");
    EXPECT_EQ(sign_in(), std::nullopt);
    EXPECT_EQ(statuses(), (std::vector<Status>{waiting, complete}));
    EXPECT_EQ(store->get("acme"), credential_text({token_b, "/org/acme/app"}));
}

// A failing store read ends before the browser is launched. A failed launch ends before any status
// or poll. Neither leaves a pending entry.
TEST_F(SignInTest, EarlyEndsTakeTheOpenRequestAway) {
    store->put("acme", credential_text({token_a, "/org/acme/app"}));
    store->fail_read = true;
    EXPECT_EQ(sign_in(), "Unlock your operating system\u2019s credential store, then try again.");
    store->fail_read = false;
    EXPECT_TRUE(t->sim->opened_uris().empty());

    t->sim->fail("open_uri");
    EXPECT_EQ(sign_in(), "Your browser could not be opened.");
    EXPECT_TRUE(statuses().empty());
    EXPECT_TRUE(pending().empty());
    EXPECT_TRUE(http->requests_to("/api/auth/qav/exchange").empty());
}

TEST_F(SignInTest, ItsOwnBrowserLaunchIsNotCountedAgainstThePagesLinks) {
    auto follow_link = [this](const std::string& url) {
        t->on_main([&] { EXPECT_FALSE(on_workspace_navigation(app(), "acme", url)); });
    };
    // The page has just used up its allowance of links to the browser; the eleventh is dropped.
    for (int i = 0; i < 11; ++i) {
        follow_link("https://example.com/" + std::to_string(i));
    }
    ASSERT_EQ(t->sim->opened_uris().size(), 10u);

    // The sign-in's own launch still opens even though the page's allowance is used up.
    EXPECT_EQ(sign_in(), std::nullopt);
    EXPECT_EQ(t->sim->opened_uris().size(), 11u);
    EXPECT_EQ(t->sim->opened_uris().back().rfind(origin + "/api/auth/qav/authorize?org=acme&", 0), 0u);
    EXPECT_EQ(statuses(), (std::vector<Status>{waiting, complete}));
    follow_link("https://example.com/after");
    EXPECT_EQ(t->sim->opened_uris().size(), 11u) << "the page's own allowance is still used up";
}

// Clearing own_launches before the base setup makes the host-launch bound count from zero in each
// test of this fixture.
class OwnLaunchBoundTest : public SignInTest {
protected:
    void SetUp() override {
        own_launches.reset();
        SignInTest::SetUp();
    }
};

// The host's own launches have a bound of their own: a page that has the host start one sign-in
// after another gets a few browser windows a minute, and then the sign-in fails without one.
TEST_F(OwnLaunchBoundTest, TheHostsOwnLaunchesForAWindowHaveABoundOfTheirOwn) {
    // Four sign-ins each open one browser window; the fifth fails without opening one and leaves
    // no pending entry.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sign_in(), std::nullopt) << i;
    }
    EXPECT_EQ(t->sim->opened_uris().size(), 4u);
    EXPECT_EQ(sign_in(), "Your browser could not be opened.");
    EXPECT_EQ(t->sim->opened_uris().size(), 4u);
    EXPECT_TRUE(pending().empty());
    // The page's own links are still its own.
    t->on_main([&] { EXPECT_FALSE(on_workspace_navigation(app(), "acme", "https://example.com/a")); });
    // The page's link opens as the fifth window, because the two counts are kept apart.
    EXPECT_EQ(t->sim->opened_uris().size(), 5u);
}

// Each case ends after one exchange. Statuses other than 200 and 404 fail. Empty, two-element
// array, duplicate-key, trailing-comma or oversized bodies are invalid. A tenant differing in
// case, a token of 63 characters or with an upper-case letter, or a target beginning with "//" is
// a mismatch.
TEST_F(SignInTest, ExchangeAnswersThatEndTheSignIn) {
    const std::string failed = "Sign-in could not be completed. Start again from NUVEK.";
    const std::string invalid = "Invalid sign-in response";
    const std::string mismatch = "The sign-in did not match this workspace.";
    const std::vector<std::pair<fw::HttpResult, std::string>> cases = {
        {http_answer(401), failed},
        {http_answer(410), failed},
        {http_answer(500), failed},
        {http_answer(302), failed},
        {http_answer(200, "{}"), invalid},
        {http_answer(200, "[\"acme\",\"" + token_b + "\"]"), invalid},
        {http_answer(200, "{\"tenant\":\"acme\"," + sign_in_return().substr(1)), invalid},
        {http_answer(200, sign_in_return() + ","), invalid},
        {http_failure(fw::HttpErrorKind::too_large, 200), invalid},
        {http_answer(200, sign_in_return("Acme")), mismatch},
        {http_answer(200, sign_in_return("acme", std::string(63, 'a') + "A")), mismatch},
        {http_answer(200, sign_in_return("acme", std::string(63, 'a'))), mismatch},
        {http_answer(200, sign_in_return("acme", token_b, "//evil.example/org/acme/app")), mismatch},
    };
    for (const auto& [answer, message] : cases) {
        FakeService service;
        service.exchange = [answer = answer](int) { return answer; };
        serve(service);
        const std::size_t before = exchanges();
        EXPECT_EQ(sign_in(), message);
        // No failing answer is retried: exactly one more exchange per case.
        EXPECT_EQ(exchanges(), before + 1);
        EXPECT_TRUE(pending().empty());
    }
    // None of these ends saved a credential.
    EXPECT_FALSE(store->get("acme"));
    // Each sign-in sent "waiting" once, and the ends reach the page only through run_desktop_sign_in.
    EXPECT_EQ(statuses().size(), cases.size());
}

TEST_F(SignInTest, FailedRequestsAndNotFoundKeepPollingUntilTheDeadline) {
    FakeService service;
    // A connect failure and an empty 404 both keep polling, and the third answer, a three-element
    // array of tenant, token and target, is accepted.
    service.exchange = [](int n) {
        return n == 0   ? http_failure(fw::HttpErrorKind::connect)
               : n == 1 ? http_answer(404, "")
                        : http_answer(200, "[\"acme\",\"" + token_b + "\",\"/org/acme/app\"]");
    };
    serve(service);
    EXPECT_EQ(sign_in(), std::nullopt);
    EXPECT_EQ(exchanges(), 3u);
    EXPECT_EQ(pauses.load(), 3) << "one pause before every request";

    // The designated initializer keeps the other defaults, so readiness still succeeds.
    serve(FakeService{.exchange = [](int) { return http_answer(404); }});
    // With a 40 ms deadline, an endless 404 times out. The count includes the 3 earlier requests,
    // so more than 4 means this run polled at least twice.
    state().services.poll_limit = std::chrono::milliseconds(40);
    EXPECT_EQ(sign_in(), "Sign-in timed out. Start again from NUVEK.");
    EXPECT_GT(exchanges(), 4u);
    EXPECT_TRUE(pending().empty());

    // A pause that throws ends the flow as interrupted and still clears the pending entry.
    on_pause = [] { throw std::runtime_error("pause failed"); };
    EXPECT_EQ(sign_in(), "Sign-in interrupted");
    EXPECT_TRUE(pending().empty());
}

TEST_F(SignInTest, CancelWhilePollingEndsSilentlyAfterAtMostOneMoreRequest) {
    serve(FakeService{.exchange = [](int) { return http_answer(404); }});
    auto flow = start();
    // Two polls make sure cancellation arrives while polling is under way.
    ASSERT_TRUE(t->wait_for([&] { return exchanges() >= 2; }));
    EXPECT_EQ(t->call("workspace-acme", "cancel_desktop_sign_in"),
              (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    const std::size_t at_cancel = exchanges();
    ASSERT_EQ(flow.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(flow.get(), std::nullopt);
    // A request already in flight may still complete, so at most one more is allowed.
    EXPECT_LE(exchanges(), at_cancel + 1);
    // A cancel reaches the page as a "cancelled" status, not as an error message from the flow.
    EXPECT_EQ(statuses(), (std::vector<Status>{waiting, {"cancelled", "Sign-in cancelled."}}));
    EXPECT_TRUE(pending().empty());
    EXPECT_FALSE(store->get("acme"));
}

TEST_F(SignInTest, ASignInWhoseEntryWasReplacedEndsSilentlyAndLeavesTheNewerOne) {
    serve(FakeService{.exchange = [](int) { return http_answer(404); }});
    auto flow = start();
    ASSERT_TRUE(t->wait_for([&] { return exchanges() >= 1; }));
    // Writing "newer" into both maps makes the running flow's request stale; it must end without
    // touching those entries.
    state().pending.with([](auto& pending) { pending["acme"] = "newer"; });
    state().finishing.with([](auto& finishing) { finishing["acme"] = "newer"; });
    ASSERT_EQ(flow.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(flow.get(), std::nullopt);
    EXPECT_EQ(pending(), (std::map<std::string, std::string>{{"acme", "newer"}}));
    EXPECT_EQ(finishing(), (std::map<std::string, std::string>{{"acme", "newer"}}));

    // The commit tests the currency again under the lock: a stale request saves nothing.
    auto stale = commit_sign_in(app(), "acme", "older", token_b, "/org/acme/app");
    // A stale commit is a successful call whose value is false, not an error.
    ASSERT_TRUE(stale.ok());
    EXPECT_FALSE(stale.value());
    EXPECT_FALSE(store->get("acme"));
    EXPECT_EQ(finishing().at("acme"), "newer");
    EXPECT_EQ(statuses(), (std::vector<Status>{waiting}));
}

TEST_F(SignInTest, CancelIsRefusedWhileTheSessionIsHandedOverAndTheSignInGoesOn) {
    auto gate = std::make_shared<Gate>();
    FakeService service;
    // The session fake blocks on the gate, holding the flow inside the hand-off until the test
    // opens it.
    service.session = [gate] {
        gate->wait();
        return http_answer(200, session_of("acme", "/org/acme/app"));
    };
    serve(service);
    auto flow = start();
    ASSERT_TRUE(gate->reached());
    const auto open = pending();
    EXPECT_EQ(t->call("workspace-acme", "cancel_desktop_sign_in"),
              (nlohmann::json{{"ok", false}, {"error", "Sign-in is finishing. Please wait."}}));
    EXPECT_EQ(pending(), open);
    EXPECT_EQ(finishing(), open);
    gate->open();
    ASSERT_EQ(flow.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(flow.get(), std::nullopt);
    EXPECT_EQ(statuses(), (std::vector<Status>{waiting, complete}));
    EXPECT_TRUE(finishing().empty());
}

// Each case fails after the commit: session 500, the page navigated away, the URL unreadable, or
// script evaluation refused. Each gives its own message, but the credential stays saved and both
// maps are cleared.
TEST_F(SignInTest, TheSavedCredentialOutlivesFailuresAfterTheCommit) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"session unavailable", [this] { serve(FakeService{.session = [] { return http_answer(500); }}); },
         "The workspace is temporarily unavailable."},
        {"page left the workspace", [this] { t->sim->set_url("workspace-acme", "https://other.example/"); },
         "Workspace required"},
        {"address unreadable", [this] { t->sim->fail("url", "workspace-acme"); }, "Workspace unavailable"},
        {"script refused", [this] { t->sim->fail("evaluate", "workspace-acme"); }, "Workspace unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restoring the service, the failures and the window URL keeps one case's arrangement out
        // of the next.
        serve(FakeService{});
        t->sim->clear_failures();
        t->sim->set_url("workspace-acme", origin + "/org/acme/app");
        c.arrange();
        EXPECT_EQ(sign_in(), c.message);
        EXPECT_EQ(store->get("acme"), credential_text({token_b, "/org/acme/app"}));
        EXPECT_TRUE(pending().empty());
        EXPECT_TRUE(finishing().empty());
    }
    t->sim->clear_failures();
    // A failing store write ends with the save message and still clears finishing.
    store->fail_write = true;
    serve(FakeService{});
    EXPECT_EQ(sign_in(), "Your sign-in could not be saved in the operating system\u2019s credential store.");
    EXPECT_TRUE(finishing().empty());
}

TEST_F(SignInTest, WithoutAWindowTheCredentialIsSavedAndTheSignInEnds) {
    FakeService service;
    // No window exists for beta, so the flow saves the credential, runs no hand-off script, and
    // still ends without a message.
    service.exchange = [](int) { return http_answer(200, sign_in_return("beta", token_b, "/org/beta/app")); };
    service.session = [] { return http_answer(200, session_of("beta", "/org/beta/app")); };
    serve(service);
    EXPECT_EQ(sign_in(authorize("org=beta"), "beta"), std::nullopt);
    EXPECT_EQ(store->get("beta"), credential_text({token_b, "/org/beta/app"}));
    EXPECT_TRUE(other_scripts().empty());
}

TEST_F(SignInTest, TheNavigationHandlerStartsItAndFailuresReachThePage) {
    bool stays = true;
    // The handler keeps the window where it is, even for another org's link. The failure arrives
    // later as a "failed" status, hence the wait.
    t->on_main([&] { stays = on_workspace_navigation(app(), "acme", authorize("org=other").href()); });
    EXPECT_FALSE(stays);
    ASSERT_TRUE(t->wait_for([&] { return !statuses().empty(); }));
    EXPECT_EQ(statuses(), (std::vector<Status>{{"failed", "Start sign-in from this workspace."}}));
}

TEST_F(SignInTest, NoSecretReachesAMessageOrTheErrorStream) {
    // A saved acme credential provides token_a, so the session request has a secret to leak.
    save_acme();
    ::testing::internal::CaptureStderr();
    serve(FakeService{.exchange = [](int) { return http_answer(500); },
                      .session = [] { return http_answer(500); }});
    const auto ended = sign_in();
    const auto session = run(request_desktop_session(app(), "acme"));
    const std::string err = ::testing::internal::GetCapturedStderr();

    const auto polls = http->requests_to("/api/auth/qav/exchange");
    ASSERT_EQ(polls.size(), 1u);
    // The proof is read back from the single exchange body, so the search below looks for the
    // exact value that was sent.
    const std::string proof = nlohmann::json::parse(*polls[0].body).at("proof");
    std::vector<std::string> texts = {err, ended.value_or(""),
                                      session.ok() ? std::string() : session.error()};
    for (const auto& s : statuses()) {
        texts.push_back(s.message);
    }
    for (const auto& text : texts) {
        EXPECT_EQ(text.find(proof), std::string::npos) << text;
        EXPECT_EQ(text.find(token_a), std::string::npos) << text;
    }
}

} // namespace
} // namespace nuvek::testing
