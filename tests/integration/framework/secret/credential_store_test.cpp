// The credential store against a real gnome-keyring on a private session bus (run-in-session.sh),
// checked from the outside with secret-tool and gdbus.
#include "fw/credential_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using fw::CredentialStatus;
using fw::CredentialStore;

const std::string kSchema = "space.zemcorp.nuvek.Credential";
const std::string kService = "space.zemcorp.nuvek.desktop";

// status is -1 when popen fails or the command did not exit normally.
struct Command {
    int status;
    std::string output;
};

// Runs a shell command and returns its exit status and standard output.
Command run(const std::string& command) {
    Command result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t n;
    // Reads until end of file, so output longer than 4096 bytes is kept whole.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // Only a normal exit yields its code; a command killed by a signal gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Error output goes to /dev/null, so a missing item reads as the empty string.
std::string lookup_with_secret_tool(const std::string& user) {
    return run("secret-tool lookup service " + kService + " user " + user + " 2>/dev/null").output;
}

// Counts one item per "\nlabel = " in the listing, with error output merged in; each search
// restarts one character past the last match.
int count_items(const std::string& user) {
    const auto listing =
        run("secret-tool search --all service " + kService + " user " + user + " 2>&1").output;
    int items = 0;
    for (std::size_t at = listing.find("\nlabel = "); at != std::string::npos;
         at = listing.find("\nlabel = ", at + 1)) {
        ++items;
    }
    return items;
}

void expect_mode(const char* mode) {
    const char* actual = std::getenv("NUVEK_SECRET_TEST_MODE");
    ASSERT_TRUE(actual != nullptr && std::string(actual) == mode)
        << "run these tests through ctest (run-in-session.sh " << mode << ")";
}

// Every test here needs the keyring session; the store uses its default timeout.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override { expect_mode("keyring"); }
    CredentialStore store{kSchema, kService};
};

TEST_F(KeyringTest, StoresReadsReplacesAndDeletes) {
    // Reading and removing an entry that does not exist both give no_entry, not failure.
    EXPECT_EQ(store.read("acme").status, CredentialStatus::no_entry);
    EXPECT_EQ(store.remove("acme").status, CredentialStatus::no_entry);

    ASSERT_EQ(store.write("acme", R"({"token":"first"})").status, CredentialStatus::ok);
    auto read = store.read("acme");
    ASSERT_EQ(read.status, CredentialStatus::ok) << read.message;
    EXPECT_EQ(read.text, R"({"token":"first"})");

    ASSERT_EQ(store.write("acme", "second").status, CredentialStatus::ok);
    EXPECT_EQ(store.read("acme").text, "second");
    // Checked from outside with secret-tool, because a read through the store would show "second"
    // even if the first item were still there.
    EXPECT_EQ(count_items("acme"), 1) << "a replace must not leave a second item";

    EXPECT_EQ(store.remove("acme").status, CredentialStatus::ok);
    EXPECT_EQ(store.read("acme").status, CredentialStatus::no_entry);
    EXPECT_EQ(store.remove("acme").status, CredentialStatus::no_entry);
    // After removal, no item of this user remains.
    EXPECT_EQ(count_items("acme"), 0);
}

TEST_F(KeyringTest, TextRoundTripsExactly) {
    // Texts the store must keep byte for byte: the empty text, multibyte UTF-8, an embedded NUL
    // (the length 10 is given, since the literal would otherwise stop at the NUL), and white space
    // that must not be trimmed.
    const std::string texts[] = {
        "",                                          // reads back as the empty text, not as no entry
        "caf\xC3\xA9 \xF0\x9F\x94\x91 \xE2\x80\x99", // two-, four- and three-byte characters
        std::string("nul\0inside", 10),
        " \t\n leading and trailing white space \n",
    };
    for (const auto& text : texts) {
        // The same user each time, so each write replaces the previous text.
        ASSERT_EQ(store.write("roundtrip", text).status, CredentialStatus::ok);
        const auto read = store.read("roundtrip");
        ASSERT_EQ(read.status, CredentialStatus::ok) << read.message;
        EXPECT_EQ(read.text, text);
    }
}

TEST_F(KeyringTest, TwoSlugsKeepIndependentEntries) {
    ASSERT_EQ(store.write("acme", "acme-secret").status, CredentialStatus::ok);
    ASSERT_EQ(store.write("zem", "zem-secret").status, CredentialStatus::ok);
    EXPECT_EQ(store.read("acme").text, "acme-secret");
    EXPECT_EQ(store.read("zem").text, "zem-secret");

    ASSERT_EQ(store.remove("acme").status, CredentialStatus::ok);
    EXPECT_EQ(store.read("acme").status, CredentialStatus::no_entry);
    EXPECT_EQ(store.read("zem").text, "zem-secret");

    // Another service with the same user is another entry.
    CredentialStore other(kSchema, "space.zemcorp.other");
    EXPECT_EQ(other.read("zem").status, CredentialStatus::no_entry);
    // Removes what the test wrote, so later tests start without it.
    ASSERT_EQ(store.remove("zem").status, CredentialStatus::ok);
}

// Items written by the store are found by secret-tool through the same service and user
// attributes, with the label "<user>.<service>".
TEST_F(KeyringTest, SecretToolSeesOurItemsAndWeSeeItsItems) {
    ASSERT_EQ(store.write("acme", "saved-by-us").status, CredentialStatus::ok);
    EXPECT_EQ(lookup_with_secret_tool("acme"), "saved-by-us");
    const auto listing = run("secret-tool search --all service " + kService + " user acme 2>&1").output;
    EXPECT_NE(listing.find("label = acme." + kService), std::string::npos) << listing;

    ASSERT_EQ(
        run("printf %s saved-by-tool | secret-tool store --label=tool service " + kService + " user tooluser")
            .status,
        0);
    const auto read = store.read("tooluser");
    ASSERT_EQ(read.status, CredentialStatus::ok) << read.message;
    EXPECT_EQ(read.text, "saved-by-tool");
    // Our write replaces what the tool saved as far as any reader is concerned.
    ASSERT_EQ(store.write("tooluser", "ours-now").status, CredentialStatus::ok);
    EXPECT_EQ(store.read("tooluser").text, "ours-now");
    EXPECT_EQ(lookup_with_secret_tool("tooluser"), "ours-now");

    EXPECT_EQ(store.remove("tooluser").status, CredentialStatus::ok);
    EXPECT_EQ(count_items("tooluser"), 0);
    EXPECT_EQ(store.remove("acme").status, CredentialStatus::ok);
    EXPECT_EQ(lookup_with_secret_tool("acme"), "");
}

TEST_F(KeyringTest, SecretThatIsNotUtf8IsAReadFailure) {
    // The octal escapes put bytes that are not valid UTF-8 in front of "abc".
    ASSERT_EQ(
        run("printf '\\377\\376abc' | secret-tool store --label=bad service " + kService + " user binary")
            .status,
        0);
    const auto read = store.read("binary");
    // The item exists, but its text is not UTF-8, so read reports failure rather than no_entry;
    // remove still deletes it.
    EXPECT_EQ(read.status, CredentialStatus::failure);
    EXPECT_NE(read.message.find("not UTF-8"), std::string::npos) << read.message;
    EXPECT_EQ(store.remove("binary").status, CredentialStatus::ok);
}

TEST_F(KeyringTest, LengthLimitsAreCheckedBeforeTheStore) {
    ASSERT_EQ(store.write("limits", "previous").status, CredentialStatus::ok);

    const std::string emoji = "\xF0\x9F\x94\x91"; // two UTF-16 code units
    std::string pairs_at_limit;
    // 640 four-byte characters are 1280 code units, the same count as 1280 'a'. 1281 'a', and the
    // pairs plus "a", are one over.
    for (int i = 0; i < 640; ++i) {
        pairs_at_limit += emoji;
    }
    struct Case {
        std::string text;
        bool fits;
    };
    const Case cases[] = {
        {std::string(1280, 'a'), true}, {pairs_at_limit, true},           {std::string(1281, 'a'), false},
        {pairs_at_limit + "a", false},  {std::string("\xC3(", 2), false}, // not UTF-8
    };
    // Tracks what the entry should hold, changed only by writes that fit. After both fitting cases
    // it is the 640 pairs, and each refused write after them must leave it so.
    std::string expected = "previous";
    for (const auto& c : cases) {
        const auto written = store.write("limits", c.text);
        if (c.fits) {
            EXPECT_EQ(written.status, CredentialStatus::ok) << written.message;
            expected = c.text;
        } else {
            EXPECT_EQ(written.status, CredentialStatus::failure) << c.text.size();
        }
        // A refused write leaves the entry as it was.
        EXPECT_EQ(store.read("limits").text, expected);
    }

    // 513 characters is accepted for both write and read; 514 is refused for both, before the
    // store is reached.
    const std::string user_at_limit(513, 'u');
    EXPECT_EQ(store.write(user_at_limit, "x").status, CredentialStatus::ok);
    EXPECT_EQ(store.read(user_at_limit).text, "x");
    EXPECT_EQ(store.remove(user_at_limit).status, CredentialStatus::ok);
    EXPECT_EQ(store.write(std::string(514, 'u'), "x").status, CredentialStatus::failure);
    EXPECT_EQ(store.read(std::string(514, 'u')).status, CredentialStatus::failure);
}

// target_name joins user and service with a dot. check_entry accepts the empty name and 513
// characters, and refuses 514 characters, an embedded NUL and invalid UTF-8.
TEST(CredentialStoreNames, TargetNameAndNameLimits) {
    const CredentialStore store(kSchema, kService);
    EXPECT_EQ(store.target_name("acme"), "acme.space.zemcorp.nuvek.desktop");
    EXPECT_EQ(store.check_entry("acme").status, CredentialStatus::ok);
    EXPECT_EQ(store.check_entry("").status, CredentialStatus::ok);
    EXPECT_EQ(store.check_entry(std::string(513, 'u')).status, CredentialStatus::ok);
    EXPECT_EQ(store.check_entry(std::string(514, 'u')).status, CredentialStatus::failure);
    EXPECT_EQ(store.check_entry(std::string("a\0b", 3)).status, CredentialStatus::failure);
    EXPECT_EQ(store.check_entry("\xFF").status, CredentialStatus::failure);

    // The target name "u.<service>" at 32,767 bytes and one past it.
    const CredentialStore widest(kSchema, std::string(32767 - 2, 's'));
    EXPECT_EQ(widest.check_entry("u").status, CredentialStatus::ok);
    EXPECT_EQ(widest.check_entry("uu").status, CredentialStatus::failure);
}

} // namespace
