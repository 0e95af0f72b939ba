/*
 * Tests the update path in three steps. PackageReceiver collects a download while reporting its
 * events, verify_package checks a minisign signature against a test key, and install_package
 * replaces an executable with the verified bytes. Fixtures come from the folders named by
 * FW_CRYPTO_FIXTURES_DIR and FW_TEST_KEYS_DIR. Refused installs are checked to leave the
 * executable unchanged.
 */
#include "fw/base64.hpp"
#include "fw/updater.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fixture(const char* name) {
    return read_file(std::string(FW_CRYPTO_FIXTURES_DIR) + "/" + name);
}

// Dereferences the parse result without a check, so the key file must parse.
fw::MinisignPublicKey test_key() {
    return *fw::parse_minisign_public_key(read_file(std::string(FW_TEST_KEYS_DIR) + "/test.pub"));
}

// Only the signature differs between the tests' updates; the install tests change the version or
// signature to build an update the package was not verified for.
fw::Update signed_update(const std::string& signature) {
    fw::Update update;
    update.version = "4.19.0";
    update.current_version = "4.18.0";
    update.url = "https://nuvek.zem.space/dl/nuvek-4.19.0";
    update.signature = signature;
    return update;
}

// --- Download stream ---

struct Recorded {
    // Each event becomes text, with Started and Progress carrying their byte counts, so sequences
    // compare as plain vectors.
    std::vector<std::string> events;
    std::function<void(const fw::DownloadEvent&)> sink() {
        return [this](const fw::DownloadEvent& e) {
            if (const auto* s = std::get_if<fw::DownloadStarted>(&e)) {
                events.push_back("Started " + std::to_string(s->content_length));
            } else if (const auto* p = std::get_if<fw::DownloadProgress>(&e)) {
                events.push_back("Progress " + std::to_string(p->chunk_length));
            } else {
                events.push_back("Finished");
            }
        };
    }
};

fw::HttpResult ok_response() {
    fw::HttpResponse r;
    r.status = 200;
    return r;
}

TEST(PackageReceiver, CollectsTheBodyAndReportsEveryEvent) {
    Recorded rec;
    // With a cap of 100 and 10 bytes announced, two 5-byte chunks give Started 10, Progress 5
    // twice and Finished, and the body is the two chunks joined.
    fw::PackageReceiver receiver(rec.sink(), 100);
    receiver.on_headers(10);
    EXPECT_TRUE(receiver.on_data("hello"));
    EXPECT_TRUE(receiver.on_data("world"));
    const auto bytes = receiver.finish(ok_response());
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, "helloworld");
    EXPECT_EQ(rec.events, (std::vector<std::string>{"Started 10", "Progress 5", "Progress 5", "Finished"}));
}

TEST(PackageReceiver, UnknownLengthIsCappedOnly) {
    Recorded rec;
    fw::PackageReceiver receiver(rec.sink(), 8);
    // An announced length of 0 means unknown, so only the cap of 8 bounds the body: 8 bytes pass
    // and the ninth is refused.
    receiver.on_headers(0);
    EXPECT_TRUE(receiver.on_data("12345678"));
    EXPECT_FALSE(receiver.on_data("9"));
    EXPECT_FALSE(receiver.finish(ok_response()));
    // The refused chunk gets no Progress event, and the failed finish gets no Finished.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"Started 0", "Progress 8"}));
}

TEST(PackageReceiver, RefusesWhatBreaksTheAnnouncementOrTheCap) {
    {
        fw::PackageReceiver receiver([](const fw::DownloadEvent&) {}, 100);
        receiver.on_headers(4);
        EXPECT_FALSE(receiver.on_data("12345")); // longer than announced
        EXPECT_FALSE(receiver.finish(ok_response()));
    }
    {
        fw::PackageReceiver receiver([](const fw::DownloadEvent&) {}, 100);
        receiver.on_headers(101); // announced above the cap: the first chunk stops it
        EXPECT_FALSE(receiver.on_data("1"));
        EXPECT_FALSE(receiver.finish(ok_response()));
    }
    {
        fw::PackageReceiver receiver([](const fw::DownloadEvent&) {}, 100);
        receiver.on_headers(10);
        EXPECT_TRUE(receiver.on_data("12345"));
        const auto r = receiver.finish(ok_response()); // ended early
        ASSERT_FALSE(r);
        // The error names the 5 bytes received against the 10 announced.
        EXPECT_NE(r.error().find("5 of 10"), std::string::npos) << r.error();
    }
}

TEST(PackageReceiver, TransferFailuresAndOtherStatusesAreErrors) {
    Recorded rec;
    // Built without a cap argument, so the receiver's default cap applies.
    fw::PackageReceiver failed(rec.sink());
    failed.on_headers(0);
    EXPECT_FALSE(failed.finish(fw::HttpError{fw::HttpErrorKind::timeout, "timed out"}));

    fw::PackageReceiver not_found(rec.sink());
    fw::HttpResponse r;
    r.status = 404;
    // A 404 fails even though on_headers was never called.
    EXPECT_FALSE(not_found.finish(r));
    // Neither failed transfer reports Finished.
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "Finished"), 0);
}

// --- Verification before install ---

TEST(VerifyPackage, AcceptsLegacyAndPrehashedSignaturesAsTextOrBase64) {
    const std::string bytes = fixture("message.bin");
    for (const char* name : {"message.bin.legacy.minisig", "message.bin.prehashed.minisig"}) {
        const std::string sig = fixture(name);
        // Each signature is tried both as its raw text and Base64-encoded.
        for (const std::string& form : {sig, fw::base64_encode(sig)}) {
            const auto package = fw::verify_package(signed_update(form), bytes, test_key());
            ASSERT_TRUE(package) << name << ": " << package.error();
            // The verified package carries exactly the bytes that were checked.
            EXPECT_EQ(package->bytes(), bytes);
        }
    }
}

TEST(VerifyPackage, RefusesAnythingNotSignedByTheKey) {
    const std::string bytes = fixture("message.bin");
    const std::string good = fixture("message.bin.prehashed.minisig");
    std::string tampered = bytes;
    // Flipping one bit of the last byte must break the signature.
    tampered.back() ^= 0x20;
    std::string comment_changed = good;
    // Replaces the nine letters before the newline with capitals and keeps the newline, so only
    // the trusted comment changes.
    comment_changed.replace(comment_changed.find("prehashed\n"), 9, "PREHASHED");
    struct Case {
        const char* what;
        std::string signature;
        std::string bytes;
    };
    const Case cases[] = {
        {"tampered bytes", good, tampered},
        {"tampered trusted comment", comment_changed, bytes},
        {"another key", fixture("message.bin.other.minisig"), bytes},
        {"not a signature", "c2lnbmF0dXJl", bytes},
        {"Base64 with a line break", fw::base64_encode(good) + "\n", bytes},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(fw::verify_package(signed_update(c.signature), c.bytes, test_key())) << c.what;
    }
}

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "fw-updater-XXXXXX").string();
        // mkdtemp fills in the XXXXXX and creates the folder; a failure stops SetUp.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir = templ;
        executable = dir / "nuvek";
        // The executable's text, which the refusal tests expect to find unchanged afterwards.
        std::ofstream(executable) << "running 4.18.0";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::filesystem::path executable;
};

TEST_F(Install, ReplacesTheExecutableWithTheVerifiedBytes) {
    const auto update = signed_update(fixture("message.bin.legacy.minisig"));
    auto package = fw::verify_package(update, fixture("message.bin"), test_key());
    ASSERT_TRUE(package);
    const auto status = fw::install_package(update, *package, executable);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(read_file(executable), fixture("message.bin"));
    struct stat st {};
    ASSERT_EQ(::stat(executable.c_str(), &st), 0);
    // Masking with 07777 keeps the permission and special bits, which must be exactly 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The folder holds only the executable, so no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(Install, APackageVerifiedForAnotherUpdateWritesNothing) {
    const auto verified_for = signed_update(fixture("message.bin.legacy.minisig"));
    auto package = fw::verify_package(verified_for, fixture("message.bin"), test_key());
    ASSERT_TRUE(package);
    auto other = verified_for;
    other.signature = fixture("message.bin.prehashed.minisig");
    // A package verified for one update is refused for an update with another signature, and for
    // one with another version.
    EXPECT_FALSE(fw::install_package(other, *package, executable));
    auto newer = verified_for;
    newer.version = "4.20.0";
    EXPECT_FALSE(fw::install_package(newer, *package, executable));
    EXPECT_EQ(read_file(executable), "running 4.18.0");
}

TEST_F(Install, AFailedReplaceLeavesTheRunningExecutable) {
    const auto update = signed_update(fixture("message.bin.legacy.minisig"));
    auto package = fw::verify_package(update, fixture("message.bin"), test_key());
    ASSERT_TRUE(package);
    // A missing parent folder and a directory at the target path both make the install fail.
    EXPECT_FALSE(fw::install_package(update, *package, dir / "missing" / "nuvek"));
    std::filesystem::create_directory(dir / "in-the-way");
    EXPECT_FALSE(fw::install_package(update, *package, dir / "in-the-way"));
    // Neither failure touches the real executable.
    EXPECT_EQ(read_file(executable), "running 4.18.0");
}

} // namespace
