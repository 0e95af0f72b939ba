// The checks of a document, through the command: each case either reaches the save dialog (which
// the test cancels, so the answer is false) or is answered with its error before any dialog opens.
#include "save_fixture.hpp"

#include "files/chosen_file.hpp"

#include "fw/base64.hpp"

#include <optional>
#include <vector>

namespace nuvek::testing {
namespace {

// Concatenates piece `times` times. It is used to build names and contents whose byte length
// differs from their character count.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Builds the save_workspace_file arguments. A discarded JSON value for encoding leaves the key out
// altogether, which is a different case from passing null.
nlohmann::json document(std::string name, std::string content, nlohmann::json encoding = "utf8") {
    nlohmann::json args = {{"name", std::move(name)}, {"content", std::move(content)}};
    if (!encoding.is_discarded()) {
        args["encoding"] = std::move(encoding);
    }
    return args;
}

// One call to check: `what` labels the trace, `args` is sent as it stands, and `error` holds the
// exact expected error text.
struct Case {
    std::string what;
    nlohmann::json args;
    std::optional<std::string> error; // none: the document reaches the dialog
};

// Calls save_workspace_file once per case as caller and judges each case by the dialog requests.
// An error must add no request. A passing document must add exactly one, whose suggested name
// equals args["name"], and its answer is saved false, as for a cancelled dialog.
void run_cases(TestApp& t, const std::vector<Case>& cases, const std::string& caller = acme) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests pile up across cases, so the count is taken before each call and compared
        // afterwards.
        const auto dialogs_before = t.sim->dialog_requests().size();
        const auto answer = t.call(caller, "save_workspace_file", c.args);
        const auto dialogs = t.sim->dialog_requests();
        if (c.error) {
            EXPECT_EQ(answer, error_answer(*c.error));
            EXPECT_EQ(dialogs.size(), dialogs_before);
        } else {
            EXPECT_EQ(answer, saved_answer(false));
            ASSERT_EQ(dialogs.size(), dialogs_before + 1);
            EXPECT_EQ(dialogs.back(), c.args["name"].get<std::string>());
        }
    }
}

// The euro sign in UTF-8. It shows that name and content limits count bytes, not characters.
const std::string euro = "\xe2\x82\xac"; // three bytes

TEST_F(SaveTest, NameLimitsAndCharacters) {
    const std::optional<std::string> pass;
    const std::string bad = "Invalid document";
    run_cases(*t,
              {
                  {"180 bytes", document(std::string(180, 'a'), "x"), pass},
                  {"181 bytes", document(std::string(181, 'a'), "x"), bad},
                  {"empty", document("", "x"), bad},
                  {"60 three-byte characters", document(repeat(euro, 60), "x"), pass},
                  {"61 three-byte characters", document(repeat(euro, 61), "x"), bad},
                  {"letters outside ASCII, spaces, dots", document("Résumé für Ångström.v2.txt", "x"), pass},
                  {"tab", document("a\tb.txt", "x"), bad},
                  {"NUL", document(std::string("a\0b", 3), "x"), bad},
                  {"U+001F", document("a\x1f", "x"), bad},
                  {"U+007F", document("a\x7f.txt", "x"), bad},
                  {"U+0085", document("a\xc2\x85.txt", "x"), bad},
                  {"U+009F", document("a\xc2\x9f.txt", "x"), bad},
                  {"U+00A0", document("a\xc2\xa0.txt", "x"), pass},
                  {"U+200B", document("a\xe2\x80\x8b.txt", "x"), pass},
                  // NOLINTNEXTLINE(misc-misleading-bidirectional): the override is the case under test
                  {"U+202E", document("a\xe2\x80\xaetxt.exe", "x"), pass},
                  {"colon", document("a:b.txt", "x"), bad},
                  {"question mark", document("a?.txt", "x"), bad},
                  {"vertical line", document("a|b.txt", "x"), bad},
                  {"slash", document("dir/a.txt", "x"), bad},
                  {"backslash", document("dir\\a.txt", "x"), bad},
                  {"asterisk", document("*.txt", "x"), bad},
                  {"quotation mark", document("\"a\".txt", "x"), bad},
                  {"less-than", document("a<b.txt", "x"), bad},
                  {"greater-than", document("a>b.txt", "x"), bad},
              });
}

// The encoding must equal utf8 or base64 byte for byte. A change of case, a hyphen, a trailing
// space or the empty string is unsupported. An absent key and JSON null both mean utf8.
TEST_F(SaveTest, EncodingIsMatchedExactlyAndDefaultsToUtf8) {
    const std::optional<std::string> pass;
    const std::string unsupported = "Unsupported file format";
    nlohmann::json absent(nlohmann::json::value_t::discarded);
    run_cases(*t, {
                      {"absent", document("a.txt", "x", absent), pass},
                      {"null", document("a.txt", "x", nullptr), pass},
                      {"utf8", document("a.txt", "x", "utf8"), pass},
                      {"base64", document("a.txt", "eA==", "base64"), pass},
                      {"UTF8", document("a.txt", "x", "UTF8"), unsupported},
                      {"utf-8", document("a.txt", "x", "utf-8"), unsupported},
                      {"Base64", document("a.txt", "eA==", "Base64"), unsupported},
                      {"base-64", document("a.txt", "eA==", "base-64"), unsupported},
                      {"utf8 with a space", document("a.txt", "x", "utf8 "), unsupported},
                      {"empty", document("a.txt", "x", ""), unsupported},
                  });
}

// Only padded Base64 in the standard alphabet passes. Missing or surplus padding, whitespace, the
// URL-safe characters, and a last character with nonzero unused bits all give Invalid file data.
// Empty content is accepted.
TEST_F(SaveTest, Base64MustBeCanonicalStandardBase64) {
    const std::optional<std::string> pass;
    const std::string invalid = "Invalid file data";
    run_cases(*t, {
                      {"padded", document("a.bin", "QUI=", "base64"), pass},
                      {"empty", document("a.bin", "", "base64"), pass},
                      {"without padding", document("a.bin", "QUI", "base64"), invalid},
                      {"surplus padding", document("a.bin", "QUI==", "base64"), invalid},
                      {"line break", document("a.bin", "QUJD\nQUJD", "base64"), invalid},
                      {"space", document("a.bin", "QUJD QUJD", "base64"), invalid},
                      {"URL-safe alphabet", document("a.bin", "-_-_", "base64"), invalid},
                      {"unused bits set", document("a.bin", "QUJ=", "base64"), invalid},
                  });
}

// The documents at and beyond the limits are that large on purpose.
// NOLINTBEGIN(bugprone-string-constructor)
TEST_F(SaveTest, ContentSizeLimits) {
    const std::optional<std::string> pass;
    // 12,000,000 bytes encode to 12,000,000 / 3 × 4 = 16,000,000 characters with no padding, the
    // largest Base64 content accepted.
    const std::string largest_base64 = fw::base64_encode(std::string(12'000'000, '\x5a'));
    ASSERT_EQ(largest_base64.size(), 16'000'000u);
    // Two limits apply. Utf8 content over 2,000,000 bytes is Unsupported file format. Content over
    // 16,000,000 characters is Invalid document whatever its encoding. 666,667 euro signs make
    // 666,667 × 3 = 2,000,001 bytes, so they fail the utf8 limit by bytes.
    run_cases(
        *t,
        {
            {"utf8 of 2,000,000 bytes", document("a.txt", std::string(2'000'000, 'x')), pass},
            {"utf8 of 2,000,001 bytes", document("a.txt", std::string(2'000'001, 'x')),
             "Unsupported file format"},
            {"utf8 counted in bytes", document("a.txt", repeat(euro, 666'667)), "Unsupported file format"},
            {"base64 of 16,000,000 characters", document("a.bin", largest_base64, "base64"), pass},
            {"base64 of 16,000,001 characters", document("a.bin", largest_base64 + "A", "base64"),
             "Invalid document"},
            {"utf8 of 16,000,001 bytes", document("a.txt", std::string(16'000'001, 'x')), "Invalid document"},
        });
}

// Checks run in the order name, content size, encoding, then Base64 form. Each case breaks two of
// them and expects the error of the earlier one.
TEST_F(SaveTest, ChecksAreReportedInTheirOrder) {
    // One string over the 16,000,000 limit, reused by every ordering case.
    const std::string huge(16'000'001, 'x');
    // NOLINTEND(bugprone-string-constructor)
    run_cases(
        *t,
        {
            {"bad name before oversized content", document("a:b", huge, "base64"), "Invalid document"},
            {"bad name before bad Base64", document("", "QUI", "base64"), "Invalid document"},
            {"oversized content before unknown encoding", document("a.txt", huge, "zip"), "Invalid document"},
            {"unknown encoding before the Base64 form", document("a.txt", "QUI", "Base64"),
             "Unsupported file format"},
            // What the page script sends in place of a document too long for the bridge.
            {"empty texts for a document too long to send", document("", "", ""), "Invalid document"},
        });
    // A caller that is not a workspace page hears that before anything about the document.
    run_cases(*t,
              {{"controls window, bad document", document("a:b", huge, "zip"), "Workspace required"},
               {"controls window, document too long to send", document("", "", ""), "Workspace required"}},
              "controls");
    // A window whose URL is off the service's pages is refused as Workspace required, like the
    // controls window.
    t->add_window("workspace-beta", "https://elsewhere.example/org/beta/app");
    run_cases(*t, {{"workspace window off its pages", document("a.txt", "x"), "Workspace required"}},
              "workspace-beta");
    t->add_window("workspace-lost", service + "/org/lost/app");
    // The simulator makes reading this window's URL fail. The answer is Workspace unavailable even
    // though the name is bad, so the caller is looked at before the document.
    t->sim->fail("url", "workspace-lost");
    run_cases(*t, {{"workspace window that cannot be read", document("a:b", "x"), "Workspace unavailable"}},
              "workspace-lost");
}

// Type errors come from the bridge's argument decoding, in its own wording that names the key and
// the expected type. Encoding alone also accepts null.
TEST_F(SaveTest, ArgumentsOfTheWrongTypeGetTheBridgesError) {
    auto wrong = [](const std::string& key, const std::string& expected) {
        return "invalid args `" + key + "` for command `save_workspace_file`: expected " + expected;
    };
    run_cases(*t, {
                      {"name missing", {{"content", "x"}}, wrong("name", "a string")},
                      {"content missing", {{"name", "a.txt"}}, wrong("content", "a string")},
                      {"content a number", {{"name", "a.txt"}, {"content", 3}}, wrong("content", "a string")},
                      {"encoding a number", document("a.txt", "x", 8), wrong("encoding", "a string or null")},
                  });
    // The bridge checks the arguments before the body looks at its caller.
    run_cases(*t, {{"controls window, name missing", {{"content", "x"}}, wrong("name", "a string")}},
              "controls");
}

// Null for ok, and page text for every failure. Failures before any write share the destination
// text. Write and flush failures, and a failed replace, each say that the original has not
// changed.
TEST(ReplaceFailureText, EveryOutcomeHasItsPageText) {
    using fw::ReplaceOutcome;
    EXPECT_EQ(files::replace_failure_text(ReplaceOutcome::ok), nullptr);
    const std::vector<std::pair<ReplaceOutcome, std::string>> texts = {
        {ReplaceOutcome::no_parent, "The destination is unavailable"},
        {ReplaceOutcome::temp_create_failed, "The destination is unavailable"},
        {ReplaceOutcome::write_failed, "The file could not be saved. Your original file has not changed."},
        {ReplaceOutcome::flush_failed, "The file could not be saved. Your original file has not changed."},
        {ReplaceOutcome::replace_failed,
         "The file could not be replaced. Your original file has not changed."},
    };
    for (const auto& [outcome, text] : texts) {
        // Labels each failure with the outcome's name.
        SCOPED_TRACE(fw::to_string(outcome));
        // Null is checked first because comparing a null char pointer with a std::string would
        // build a string from null, which is undefined.
        ASSERT_NE(files::replace_failure_text(outcome), nullptr);
        EXPECT_EQ(files::replace_failure_text(outcome), text);
    }
}

} // namespace
} // namespace nuvek::testing
