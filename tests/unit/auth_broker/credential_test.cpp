// The saved credential: its stored text, the strict reader, the return-target rule, and the load,
// save, take and remove operations with their messages.
#include "auth_fakes.hpp"

#include "auth_broker/credential.hpp"

#include <stdexcept>

namespace nuvek::testing {
namespace {

// Tests the saved credential of a workspace: the text written for it, the reader that accepts it
// back, the rule for which return targets a workspace may use, and the load, store, take and
// remove operations. The pure functions are checked against tables of inputs. The operations run
// through the AuthTest app, whose FakeCredentialStore records each call and can be made to fail at
// check, read, write or remove. Each case sets a fail flag, calls the operation, then checks both
// the returned message and what is left in the store; operations that return awaitables go through
// run().
const std::string target = "/org/acme/app";

// Each case pairs a text with whether read_credential must accept it. Every accepted text carries
// token_a and "/x", so one pair of checks covers both members. The object form takes token and
// target once each, in any order, and ignores other members, even repeated or nested ones. The
// array form must be exactly two strings. A leading byte-order mark, trailing bytes or comments,
// missing, repeated or non-string members, a trailing comma and invalid UTF-8 are all refused.
TEST(CredentialReader, AcceptsBothShapesAndRefusesEverythingElse) {
    const std::string t = token_a;
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"{\"token\":\"" + t + "\",\"target\":\"/x\"}", true},
        {"{\"target\":\"/x\",\"token\":\"" + t + "\"}", true},
        {" \t\r\n{\"token\":\"" + t + "\",\"n\":[1,{\"a\":null}],\"target\":\"/x\",\"o\":{\"token\":1}} \n",
         true},
        {"{\"x\":1,\"x\":2,\"token\":\"" + t + "\",\"target\":\"/x\",\"y\":true,\"z\":1.5e3}", true},
        {"[\"" + t + "\",\"/x\"]", true},
        {"", false},
        {"   ", false},
        {"null", false},
        {"\"" + t + "\"", false},
        {"\xEF\xBB\xBF{\"token\":\"" + t + "\",\"target\":\"/x\"}", false},
        {"{\"token\":\"" + t + "\"}", false},
        {"{\"token\":\"" + t + "\",\"target\":\"/x\",\"token\":\"" + t + "\"}", false},
        {"{\"token\":\"" + t + "\",\"target\":\"/x\",\"target\":\"/x\"}", false},
        {"{\"token\":1,\"target\":\"/x\"}", false},
        {"{\"token\":\"" + t + "\",\"target\":null}", false},
        {"{\"token\":\"" + t + "\",\"target\":[\"/x\"]}", false},
        {"{\"token\":\"" + t + "\",\"target\":\"/x\"}x", false},
        {"{\"token\":\"" + t + "\",\"target\":\"/x\"}{}", false},
        {"{\"token\":\"" + t + "\",\"target\":\"/x\",}", false},
        {"[\"" + t + "\"]", false},
        {"[\"" + t + "\",\"/x\",\"/y\"]", false},
        {"[\"" + t + "\",1]", false},
        {"[]", false},
        {"{\"token\":\"" + t + "\",\"target\":\"/x\"} // note", false},
        {"{\"token\":\"\xFF\",\"target\":\"/x\"}", false},
    };
    // The text is streamed into each failure message because the loop has no SCOPED_TRACE to name
    // the failing case.
    for (const auto& c : cases) {
        auto read = read_credential(c.text);
        EXPECT_EQ(read.has_value(), c.accepted) << c.text;
        if (read) {
            EXPECT_EQ(read->token, t);
            EXPECT_EQ(read->target, "/x");
        }
    }
}

// The writer puts token before target with no spaces, escapes quote, backslash, newline and
// control bytes as JSON, and leaves UTF-8 and "</script>" unchanged. Reading the text back must
// give the same two members.
TEST(CredentialText, IsCompactTokenFirstAndEscapedByTheWriter) {
    EXPECT_EQ(credential_text({token_a, target}),
              "{\"token\":\"" + token_a + "\",\"target\":\"/org/acme/app\"}");
    const Credential odd{"t\"\\\n\x01", "/caf\xC3\xA9</script>"};
    const std::string text = credential_text(odd);
    EXPECT_EQ(text, "{\"token\":\"t\\\"\\\\\\n\\u0001\",\"target\":\"/caf\xC3\xA9</script>\"}");
    auto back = read_credential(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->token, odd.token);
    EXPECT_EQ(back->target, odd.target);
}

// The allowed set depends on the slug. For acme, only its application path is allowed, once dot
// segments are resolved, with an optional fragment but no trailing slash or query, not even an
// empty one. For zem-corp, exactly one workspace parameter naming bvt-radio or vorn-star is
// required. zem has paths of its own and not the /org/zem/app form. Scheme-relative, relative,
// empty and backslash paths are refused.
TEST(ReturnTarget, FollowsTheApplicationPageOfTheWorkspace) {
    struct Case {
        std::string slug, target;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"acme", "/org/acme/app", true},
        {"acme", "/org/acme/./app", true},
        {"acme", "/org/x/../acme/app", true},
        {"acme", "/org/acme/app#top", true},
        {"acme", "/org/acme/app/", false},
        {"acme", "/org/acme/app?", false},
        {"acme", "/org/acme/app?tab=1", false},
        {"acme", "//org/acme/app", false},
        {"acme", "org/acme/app", false},
        {"acme", "", false},
        {"acme", "/\\evil.example/org/acme/app", false},
        {"acme", "/org/other/app", false},
        {"acme", "/org/acme/app?workspace=bvt-radio", false},
        {"zem-corp", "/org/zem-corp/app?workspace=bvt-radio", true},
        {"zem-corp", "/org/zem-corp/app?workspace=vorn-star", true},
        {"zem-corp", "/org/zem-corp/app?workspace=vorn-star#x", true},
        {"zem-corp", "/org/zem-corp/app?workspace=bvt-radio&x=1", false},
        {"zem-corp", "/org/zem-corp/app?workspace=other", false},
        {"zem-corp", "/org/zem-corp/app?", false},
        {"zem", "/app", true},
        {"zem", "/distress", true},
        {"zem", "/admin/organizations", true},
        {"zem", "/org/zem/app", false},
        {"zem", "/distress/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_allowed_return_target(c.slug, c.target), c.allowed) << c.slug << " " << c.target;
    }
}

// Runs on the AuthTest fixture, whose store is the FakeCredentialStore these tests fill and make
// fail.
class SavedCredentialTest : public AuthTest {};

// load_saved_session gives four results: an empty optional when no entry exists, the credential
// when the entry passes, the read failure's message when the store cannot be read, and the
// unavailable message when the check fails. A failed check also stops store_saved_session.
TEST_F(SavedCredentialTest, LoadGivesNoneACredentialOrTheStoresMessage) {
    auto loaded = load_saved_session(app(), "acme");
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded.value());

    // The array form with a dot segment passes because the target rule resolves dot segments, yet
    // the loaded target keeps the text as stored.
    store->put("acme", "[\"" + token_a + "\",\"/org/acme/./app\"]");
    loaded = load_saved_session(app(), "acme");
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(loaded.value());
    EXPECT_EQ(loaded.value()->token, token_a);
    EXPECT_EQ(loaded.value()->target, "/org/acme/./app");

    store->fail_read = true;
    loaded = load_saved_session(app(), "acme");
    EXPECT_EQ(loaded.error(), "Unlock your operating system\u2019s credential store, then try again.");
    store->fail_read = false;

    store->fail_check = true;
    EXPECT_EQ(load_saved_session(app(), "acme").error(), "Credential storage unavailable");
    EXPECT_EQ(store_saved_session(app(), "acme", std::nullopt).error(), "Credential storage unavailable");
}

// Tokens of 63 or 65 characters, or with an upper-case letter, fail with the same message as
// unreadable text. So do targets that are scheme-relative or belong to another workspace. A token
// of 64 lower-case characters, as in token_a, passes.
TEST_F(SavedCredentialTest, AnEntryThatFailsTheChecksIsInvalidAndStays) {
    const std::vector<std::pair<std::string, std::string>> bad = {
        {std::string(63, 'a'), target}, {std::string(65, 'a'), target}, {std::string(63, 'a') + "A", target},
        {token_a, "//org/acme/app"},    {token_a, "/org/other/app"},
    };
    for (const auto& [token, where] : bad) {
        save_acme(token, where);
        EXPECT_EQ(load_saved_session(app(), "acme").error(), "Saved sign-in is invalid") << token << where;
    }
    for (const std::string text : {"", "[1,2]", "{\"token\":\"x\"}"}) {
        store->put("acme", text);
        EXPECT_EQ(load_saved_session(app(), "acme").error(), "Saved sign-in is invalid") << text;
    }
    // Only the last text put remains, which shows that load never removes an invalid entry.
    EXPECT_EQ(store->get("acme"), "{\"token\":\"x\"}") << "reading leaves it where it is";
}

// Unlike load, take removes an invalid entry. While removal fails, the error is returned and the
// entry stays. Once removal works, the result is ok with no credential, so the caller has no token
// to revoke.
TEST_F(SavedCredentialTest, TakeRemovesAnEntryThatFailsTheChecksAndGivesNoToken) {
    store->put("acme", "{\"token\":\"x\"}");
    store->fail_remove = true;
    auto taken = run(take_saved_session(app(), "acme"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->error(), "Saved sign-in could not be removed.");
    EXPECT_TRUE(store->get("acme"));

    store->fail_remove = false;
    taken = run(take_saved_session(app(), "acme"));
    ASSERT_TRUE(taken && taken->ok());
    EXPECT_FALSE(taken->value()) << "nothing to revoke at the service";
    EXPECT_FALSE(store->get("acme"));
}

// remove_saved_session reads the entry and removes it only if it still holds the given token. A
// credential saved with another token therefore survives the refusal of an older one, and a
// missing entry counts as removed.
TEST_F(SavedCredentialTest, TheRefusedTokenIsRemovedOnlyWhileTheEntryStillHoldsIt) {
    save_acme(token_a);
    auto removed = run(remove_saved_session(app(), "acme", token_b));
    ASSERT_TRUE(removed && removed->ok());
    EXPECT_EQ(store->get("acme"), credential_text({token_a, target})) << "another token stays";

    removed = run(remove_saved_session(app(), "acme", token_a));
    ASSERT_TRUE(removed && removed->ok());
    EXPECT_FALSE(store->get("acme"));
    removed = run(remove_saved_session(app(), "acme", token_a));
    ASSERT_TRUE(removed && removed->ok()) << "nothing left to remove is done";

    // What cannot be read is not known to hold the token: it stays, and the failure is reported.
    save_acme(token_a);
    // A read failure is reported with the removal message and the entry stays. An entry that reads
    // but fails the checks, like "[]", is neither removed nor reported.
    store->fail_read = true;
    removed = run(remove_saved_session(app(), "acme", token_a));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->error(), "Saved sign-in could not be removed.");
    store->fail_read = false;
    store->put("acme", "[]");
    removed = run(remove_saved_session(app(), "acme", token_a));
    ASSERT_TRUE(removed && removed->ok());
    EXPECT_EQ(store->get("acme"), "[]");
}

// The threadsafe style makes gtest re-run this test in a fresh child process instead of forking
// one that already has the runtime's threads. The exception thrown by before_write, which runs
// with store_lock held, must end the process with a message naming the poisoned lock and the
// thrown text.
TEST_F(SavedCredentialTest, AFailureUnderTheStoreLockEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    store->before_write = [] { throw std::runtime_error("the store broke"); };
    EXPECT_DEATH((void)store_saved_session(app(), "acme", Credential{token_a, target}),
                 "poisoned lock: the store broke");
    store->before_write = nullptr;
}

// Storing a credential writes its credential_text under the slug, and a failed write returns its
// message and keeps the earlier text. std::nullopt removes the entry, succeeds again when nothing
// is left, leaves other slugs' entries alone, and reports a failed removal.
TEST_F(SavedCredentialTest, StoreWritesTheTextAndReportsItsFailures) {
    ASSERT_TRUE(store_saved_session(app(), "acme", Credential{token_a, target}).ok());
    ASSERT_TRUE(store_saved_session(app(), "other", Credential{token_b, "/org/other/app"}).ok());
    EXPECT_EQ(store->get("acme"), credential_text({token_a, target}));

    store->fail_write = true;
    EXPECT_EQ(store_saved_session(app(), "acme", Credential{token_b, target}).error(),
              "Your sign-in could not be saved in the operating system\u2019s credential store.");
    EXPECT_EQ(store->get("acme"), credential_text({token_a, target}));
    store->fail_write = false;

    // Two workspaces keep two entries; removing one leaves the other; removing nothing is done.
    EXPECT_TRUE(store_saved_session(app(), "acme", std::nullopt).ok());
    EXPECT_TRUE(store_saved_session(app(), "acme", std::nullopt).ok());
    EXPECT_FALSE(store->get("acme"));
    EXPECT_TRUE(store->get("other"));

    store->fail_remove = true;
    EXPECT_EQ(store_saved_session(app(), "other", std::nullopt).error(),
              "Saved sign-in could not be removed.");
}

// Take always checks and reads, then checks and removes, even with no entry, so an empty store
// yields exactly four operations and an ok empty result. With an entry, the credential is returned
// and the entry is gone. A failed removal makes the whole take an error even though the read
// worked.
TEST_F(SavedCredentialTest, TakeReadsThenDeletesEvenWhenNothingWasSaved) {
    auto taken = run(take_saved_session(app(), "acme"));
    ASSERT_TRUE(taken && taken->ok());
    EXPECT_FALSE(taken->value());
    EXPECT_EQ(store->operations(),
              (std::vector<std::string>{"check:acme", "read:acme", "check:acme", "remove:acme"}));

    save_acme();
    taken = run(take_saved_session(app(), "acme"));
    ASSERT_TRUE(taken && taken->ok() && taken->value());
    EXPECT_EQ(taken->value()->token, token_a);
    EXPECT_FALSE(store->get("acme"));

    save_acme();
    store->fail_remove = true;
    taken = run(take_saved_session(app(), "acme"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->error(), "Saved sign-in could not be removed.");
}

} // namespace
} // namespace nuvek::testing
