/*
 * Checks the updater's feed side. fill_endpoint replaces every placeholder and percent-encodes the
 * values, and current_arch gives UpdaterConfig's default arch. read_feed_answer turns an HTTP
 * status and body into Update, NoUpdate or Error, comparing against the running version.
 */
#include "fw/updater.hpp"

#include <gtest/gtest.h>

namespace {

// Dereferenced without a check, so the literal must parse.
const fw::Semver running = *fw::parse_semver("4.18.0");

// The C++ escape \\n puts a backslash and an n into the JSON, which decodes it to a real newline,
// as the expected signature shows.
const std::string sig = "untrusted comment: signature from minisign secret key\\nRUQ...";

// The fields come in a fixed order. extra goes just before "signature", so a test can add a second
// member with the same name.
std::string feed(const std::string& version, const std::string& extra = "") {
    return R"({"version":")" + version + R"(","notes":"Fixes.","pub_date":"2026-12-01T10:00:00Z",)" +
           R"("url":"https://nuvek.zem.space/dl/nuvek-)" + version + R"(",)" + extra + R"("signature":")" +
           sig + R"("})";
}

TEST(UpdaterEndpoint, FillsEveryPlaceholder) {
    fw::UpdaterConfig config;
    config.current_version = "4.18.0";
    config.arch = "x86_64";
    EXPECT_EQ(
        fw::fill_endpoint(
            "https://nuvek.zem.space/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}", config),
        "https://nuvek.zem.space/api/desktop/updates/linux/x86_64/4.18.0");
    // '+' becomes %2B and the space becomes %20, and {{arch}} is replaced at every place it
    // appears.
    config.current_version = "4.18.0-rc.1+b 7";
    EXPECT_EQ(fw::fill_endpoint("https://h/{{arch}}/{{current_version}}?a={{arch}}", config),
              "https://h/x86_64/4.18.0-rc.1%2Bb%207?a=x86_64");
}

TEST(UpdaterEndpoint, ArchComesFromUname) {
    const std::string arch = fw::current_arch();
    EXPECT_FALSE(arch.empty());
    EXPECT_EQ(fw::UpdaterConfig{}.arch, arch);
#if defined(__x86_64__)
    EXPECT_EQ(arch, "x86_64");
#elif defined(__aarch64__)
    EXPECT_EQ(arch, "aarch64");
#endif
}

TEST(UpdaterFeed, NewerVersionIsAnUpdateWithEveryField) {
    const auto result = fw::read_feed_answer(200, feed("4.19.0"), running);
    const auto* update = std::get_if<fw::Update>(&result);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->version, "4.19.0");
    EXPECT_EQ(update->current_version, "4.18.0");
    EXPECT_EQ(update->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(update->body, "Fixes.");
    EXPECT_EQ(update->url, "https://nuvek.zem.space/dl/nuvek-4.19.0");
    EXPECT_EQ(update->signature, "untrusted comment: signature from minisign secret key\nRUQ...");
}

TEST(UpdaterFeed, DecidesByPrecedenceAndNeverDowngrades) {
    struct Case {
        const char* version;
        bool update;
    };
    // Ordering follows semver precedence. A pre-release of a higher version is newer, 4.18.0-rc.1
    // is older than 4.18.0, and build metadata is ignored, so 4.18.0+build.9 counts as the running
    // version.
    const Case cases[] = {
        {"4.18.1", true},          {"4.19.0-beta.1", true}, {"5.0.0", true},   {"4.18.0", false},
        {"4.18.0+build.9", false}, {"4.18.0-rc.1", false},  {"4.17.9", false}, {"0.1.0", false},
    };
    for (const auto& c : cases) {
        const auto result = fw::read_feed_answer(200, feed(c.version), running);
        if (c.update) {
            EXPECT_TRUE(std::holds_alternative<fw::Update>(result)) << c.version;
        } else {
            EXPECT_TRUE(std::holds_alternative<fw::NoUpdate>(result)) << c.version;
        }
    }
    // 204 with an empty body means no update.
    EXPECT_TRUE(std::holds_alternative<fw::NoUpdate>(fw::read_feed_answer(204, "", running)));
}

TEST(UpdaterFeed, NotesAndDateAreOptional) {
    // A null notes value, a missing pub_date and an unknown "platforms" member are all accepted
    // and yield empty strings.
    const auto result = fw::read_feed_answer(
        200, R"({"version":"4.19.0","url":"https://h/p","signature":"s","notes":null,"platforms":{}})",
        running);
    const auto* update = std::get_if<fw::Update>(&result);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->body, "");
    EXPECT_EQ(update->date, "");
}

TEST(UpdaterFeed, RejectsBadAnswers) {
    struct Case {
        const char* what;
        long status;
        std::string body;
    };
    // Wrong statuses, malformed JSON, a repeated member, missing, empty or mistyped fields, a
    // non-https URL and invalid UTF-8 in a string must each give Error.
    const Case cases[] = {
        {"not found", 404, "{}"},
        {"server error", 500, feed("4.19.0")},
        {"redirect", 302, ""},
        {"200 without a body", 200, ""},
        {"not JSON", 200, "update!"},
        {"trailing bytes", 200, feed("4.19.0") + "x"},
        {"an array", 200, "[" + feed("4.19.0") + "]"},
        {"repeated member", 200, feed("4.19.0", R"("url":"https://other/p",)")},
        {"no version", 200, R"({"url":"https://h/p","signature":"s"})"},
        {"version with v", 200, feed("v4.19.0")},
        {"version of two parts", 200, feed("4.19")},
        {"version as number", 200, R"({"version":4.19,"url":"https://h/p","signature":"s"})"},
        {"no url", 200, R"({"version":"4.19.0","signature":"s"})"},
        {"http url", 200, R"({"version":"4.19.0","url":"http://h/p","signature":"s"})"},
        {"bare scheme", 200, R"({"version":"4.19.0","url":"https://","signature":"s"})"},
        {"no signature", 200, R"({"version":"4.19.0","url":"https://h/p"})"},
        {"empty signature", 200, R"({"version":"4.19.0","url":"https://h/p","signature":""})"},
        {"signature as object", 200, R"({"version":"4.19.0","url":"https://h/p","signature":{}})"},
        {"notes not text", 200, R"({"version":"4.19.0","url":"https://h/p","signature":"s","notes":7})"},
        {"date not text", 200, R"({"version":"4.19.0","url":"https://h/p","signature":"s","pub_date":[]})"},
        {"invalid UTF-8", 200, "{\"version\":\"4.19.0\",\"url\":\"https://h/p\",\"signature\":\"\xff\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(std::holds_alternative<fw::Error>(fw::read_feed_answer(c.status, c.body, running)))
            << c.what;
    }
    // An older version with a broken signature is still an error, not "no update".
    EXPECT_TRUE(std::holds_alternative<fw::Error>(
        fw::read_feed_answer(200, R"({"version":"1.0.0","url":"https://h/p"})", running)));
}

} // namespace
