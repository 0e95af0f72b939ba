// The session request with every outcome, the `Session` reader and its JSON form.
#include "auth_fakes.hpp"

#include "auth_broker/credential.hpp"
#include "auth_broker/service_client.hpp"

namespace nuvek::testing {
namespace {

// Tests request_desktop_session, which sends the saved acme token to the service and turns the
// answer into a Session, along with the Session reader and writer. session_body builds a
// five-member answer whose tenant, token, target and profile can be swapped, with extra members
// inserted before them. The fixture's answer() makes the fake HTTP client return one fixed result
// to every request. Each request test saves a credential, sets an answer, runs the request on the
// runtime, then checks the message, the requests the fake received and whether the store entry
// stayed.
std::string session_body(const std::string& tenant = "acme", const std::string& token = token_b,
                         const std::string& target = "/org/acme/./app",
                         const std::string& profile = "{\"id\":\"u1\"}", const std::string& extra = "") {
    return "{" + extra + "\"tenant\":\"" + tenant + "\",\"token\":\"" + token + "\",\"target\":\"" + target +
           "\",\"expiresAt\":\"2031-01-01T00:00:00Z\",\"profile\":" + profile + "}";
}

// request() runs request_desktop_session for acme on the runtime's workers and waits for it.
// answer() copies the result into a handler, so every later request gets that result until the
// handler is replaced.
class SessionRequestTest : public AuthTest {
protected:
    SessionResult request() { return run(request_desktop_session(app(), "acme")); }
    void answer(fw::HttpResult result) {
        http->set_handler([result](const fw::HttpRequest&) { return result; });
    }
};

// The session takes the answer's token, but its target equals the saved "/org/acme/app", not the
// answer's dot-segment form, and the extra "x" member is ignored. The store still holds token_a
// afterwards, so the service's token is not saved.
TEST_F(SessionRequestTest, SendsTheSavedTokenAndHandsBackTheSessionWithTheSavedTarget) {
    save_acme();
    answer(
        http_answer(200, session_body("acme", token_b, "/org/acme/./app", "{\"id\":\"u1\"}", "\"x\":[1],")));
    SessionResult result = request();
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result.value());
    const Session& session = *result.value();
    EXPECT_EQ(session.tenant, "acme");
    EXPECT_EQ(session.token, token_b);          // the answer's token is handed on ...
    EXPECT_EQ(session.target, "/org/acme/app"); // ... with the saved target
    // serialize_session writes the five members in a fixed order, tenant to profile, with no
    // spaces.
    EXPECT_EQ(serialize_session(session).value(),
              "{\"tenant\":\"acme\",\"token\":\"" + token_b +
                  "\",\"target\":\"/org/acme/"
                  "app\",\"expiresAt\":\"2031-01-01T00:00:00Z\",\"profile\":{\"id\":\"u1\"}}");
    EXPECT_EQ(store->get("acme"), credential_text({token_a, "/org/acme/app"})); // nothing written back

    auto requests = http->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url, origin + "/api/auth/desktop/session");
    // The request is a POST with no body. It carries the slug in an x-org-slug header and the
    // saved token as a bearer credential, with a twenty-second timeout.
    EXPECT_EQ(requests[0].headers,
              (fw::HttpHeaders{{"x-org-slug", "acme"}, {"Authorization", "Bearer " + token_a}}));
    EXPECT_FALSE(requests[0].body);
    EXPECT_EQ(requests[0].timeout, std::chrono::seconds(20));
}

// Failures split into four messages, and none of them removes the credential. Transport failures
// before any answer mean unreachable. Redirects and statuses outside 2xx, other than refusals,
// mean unavailable. A body that is not exactly one valid session, or that was too large or timed
// out while being read, is invalid. A valid session with another tenant, a token that is not 64
// lower-case characters, a foreign target, or a profile without a string id is a mismatch.
TEST_F(SessionRequestTest, EveryAnswerHasItsMessageAndOnlyARefusalRemovesTheCredential) {
    struct Case {
        const char* name;
        fw::HttpResult answer;
        std::string message;
    };
    const std::string invalid = "Invalid workspace response";
    const std::string mismatch = "The sign-in did not match this workspace.";
    const std::string unreachable = "Unable to connect. Your saved sign-in has not changed.";
    const std::string unavailable = "The workspace is temporarily unavailable.";
    // In the number-as-text case, the 22 characters replaced are the quoted expiresAt value, 20
    // characters plus two quotes. expiresAt thus becomes the bare number 2031 and the body fails
    // the reader.
    const std::vector<Case> cases = {
        {"connect", http_failure(fw::HttpErrorKind::connect), unreachable},
        {"tls", http_failure(fw::HttpErrorKind::tls), unreachable},
        {"timeout before the answer", http_failure(fw::HttpErrorKind::timeout), unreachable},
        {"refused request", http_failure(fw::HttpErrorKind::invalid_request), unreachable},
        {"redirect", fw::HttpResponse{302, {{"location", "https://elsewhere.example/"}}, ""}, unavailable},
        {"100", http_answer(100), unavailable},
        {"404", http_answer(404), unavailable},
        {"500", http_answer(500, session_body()), unavailable},
        {"null", http_answer(200, "null"), invalid},
        {"empty array", http_answer(204, "[]"), invalid},
        {"empty body", http_answer(200, ""), invalid},
        {"no profile",
         http_answer(200, "{\"tenant\":\"acme\",\"token\":\"" + token_b +
                              "\",\"target\":\"/org/acme/app\",\"expiresAt\":\"x\"}"),
         invalid},
        {"malformed", http_answer(200, session_body().substr(1)), invalid},
        {"repeated member",
         http_answer(
             200, session_body("acme", token_b, "/org/acme/app", "{\"id\":\"u\"}", "\"tenant\":\"acme\",")),
         invalid},
        {"trailing bytes", http_answer(200, session_body() + " x"), invalid},
        {"number as text",
         http_answer(200, session_body().replace(session_body().find("\"2031"), 22, "2031")), invalid},
        {"huge body", http_failure(fw::HttpErrorKind::too_large, 200), invalid},
        {"body timeout", http_failure(fw::HttpErrorKind::timeout, 200), invalid},
        {"other tenant", http_answer(200, session_body("other")), mismatch},
        {"tenant case", http_answer(200, session_body("Acme")), mismatch},
        {"upper-case token", http_answer(200, session_body("acme", std::string(64, 'A'))), mismatch},
        {"short token", http_answer(200, session_body("acme", std::string(63, 'a'))), mismatch},
        {"foreign target", http_answer(200, session_body("acme", token_b, "//org/acme/app")), mismatch},
        {"null profile", http_answer(200, session_body("acme", token_b, "/org/acme/app", "null")), mismatch},
        {"numeric id", http_answer(200, session_body("acme", token_b, "/org/acme/app", "{\"id\":7}")),
         mismatch},
        {"profile without id", http_answer(200, session_body("acme", token_b, "/org/acme/app", "{}")),
         mismatch},
    };
    // save_acme restores the entry before each case, so the check after the request shows what
    // this case did.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save_acme();
        answer(c.answer);
        SessionResult result = request();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.message);
        EXPECT_TRUE(store->get("acme")) << "the saved credential must stay";
    }
}

// 401 and 403 both remove the entry and give the sign-in-again message. The next request finds no
// credential, answers ok with no session and sends nothing, so the count grows by exactly one per
// status.
TEST_F(SessionRequestTest, ARefusedTokenRemovesTheCredentialAndTheNextRequestSendsNothing) {
    for (long status : {401L, 403L}) {
        save_acme();
        answer(http_answer(status));
        const std::size_t before = http->requests().size();
        EXPECT_EQ(request().error(), "Sign in again to open this workspace.");
        EXPECT_FALSE(store->get("acme"));
        SessionResult next = request();
        ASSERT_TRUE(next.ok());
        EXPECT_FALSE(next.value());
        EXPECT_EQ(http->requests().size(), before + 1);
    }
    // A removal that fails leaves the entry behind the same message.
    save_acme();
    store->fail_remove = true;
    EXPECT_EQ(request().error(), "Sign in again to open this workspace.");
    EXPECT_TRUE(store->get("acme"));
}

// An empty store answers ok with no session, and an invalid or unreadable entry gives the store's
// message. When the client cannot be made, the request fails before anything is sent, as the empty
// request list shows.
TEST_F(SessionRequestTest, StoreAndClientProblemsEndBeforeAnyRequest) {
    SessionResult none = request();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value());

    store->put("acme", "{}");
    EXPECT_EQ(request().error(), "Saved sign-in is invalid");
    store->fail_read = true;
    EXPECT_EQ(request().error(), "Unlock your operating system\u2019s credential store, then try again.");
    store->fail_read = false;

    save_acme();
    http_unavailable = true;
    EXPECT_EQ(request().error(), "Connection unavailable");
    EXPECT_TRUE(http->requests().empty());
}

// The array form is read. Profile members are written sorted by their bytes, so "B" (0x42) and "_"
// (0x5F) come before "a" (0x61), and the key starting with byte 0xC3 comes last; nested objects
// are sorted too. The repeated "b" keeps its later value, and the largest 64-bit unsigned number
// is kept exactly.
TEST(SessionJson, ProfileMembersAreWrittenInAscendingByteOrder) {
    auto session = read_session(
        "[\"acme\",\"" + token_a +
        "\",\"/org/acme/"
        "app\",\"soon\",{\"id\":\"u\",\"\xC3\xA9\":1,\"b\":-2,\"B\":1.5,\"a\":{\"z\":null,\"y\":[3,2]},"
        "\"b\":18446744073709551615,\"_\":true}]");
    ASSERT_TRUE(session);
    EXPECT_EQ(serialize_session(*session).value(),
              "{\"tenant\":\"acme\",\"token\":\"" + token_a +
                  "\",\"target\":\"/org/acme/app\",\"expiresAt\":\"soon\",\"profile\":{\"B\":1.5,\"_\":true,"
                  "\"a\":{\"y\":[3,2],\"z\":null},\"b\":18446744073709551615,\"id\":\"u\",\"\xC3\xA9\":1}}");
}

// The five top-level members must each appear once, in any order, with surrounding whitespace
// allowed. The array form needs exactly five items with a string fourth. The reader accepts any
// profile value, such as null or an array; the id check happens in the request.
TEST(SessionJson, ReaderTakesFiveMembersOnceOrAnArrayOfFive) {
    EXPECT_TRUE(read_session(session_body()));
    EXPECT_TRUE(read_session(
        " {\"profile\":null,\"expiresAt\":\"e\",\"target\":\"t\",\"token\":\"k\",\"tenant\":\"a\"}\r\n"));
    EXPECT_TRUE(read_session("[\"a\",\"k\",\"t\",\"e\",[1]]"));
    EXPECT_FALSE(read_session("[\"a\",\"k\",\"t\",\"e\"]"));
    EXPECT_FALSE(read_session("[\"a\",\"k\",\"t\",\"e\",{},{}]"));
    EXPECT_FALSE(read_session("[\"a\",\"k\",\"t\",5,{}]"));
    EXPECT_FALSE(read_session(session_body("acme", token_b, "/t", "{}", "\"profile\":{},")));
}

// A profile string with an invalid UTF-8 byte makes the writer fail, and its message must not
// contain the token.
TEST(SessionJson, TheWritersErrorIsReturnedWithoutTheToken) {
    Session session{"acme", token_a, "/org/acme/app", "soon", nlohmann::json::object()};
    session.profile["name"] = "bad \xFF byte";
    auto text = serialize_session(session);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().find(token_a), std::string::npos);
}

} // namespace
} // namespace nuvek::testing
