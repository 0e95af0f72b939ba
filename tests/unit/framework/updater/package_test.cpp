/*
 * Checks the package path. PackageReceiver streams a download into a StagedFile beside the
 * executable, checking the announced length and a byte cap and reporting events. verify_package
 * checks the staged bytes against a minisign signature with the test public key. install_package
 * renames the verified file over the executable. Fixtures and the key come from folders named by
 * build-time macros, and the failing cases check that no staged file is left behind.
 */
#include "fw/base64.hpp"
#include "fw/updater.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using fw::test::entries;
using fw::test::TestDir;
using Names = std::vector<std::string>;

// Unlike fw::test::read_file, this reports no failure, so an unreadable fixture yields empty text.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fixture(const char* name) {
    return read_file(std::string(FW_CRYPTO_FIXTURES_DIR) + "/" + name);
}

// The parse result is dereferenced without a check, so test.pub must parse.
fw::MinisignPublicKey test_key() {
    return *fw::parse_minisign_public_key(read_file(std::string(FW_TEST_KEYS_DIR) + "/test.pub"));
}

// Only the signature varies between uses, always for 4.19.0 replacing 4.18.0.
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
    std::vector<std::string> events;
    // Events are turned into strings so their order and lengths can be compared as a list.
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

// A response with only status 200 set counts as a finished transfer.
fw::HttpResult ok_response() {
    fw::HttpResponse r;
    r.status = 200;
    return r;
}

// The folder holds only one temporary file beside the executable's name.
bool holds_one_temporary_file(const std::filesystem::path& dir) {
    const auto names = entries(dir);
    return names.size() == 1 && fw::test::is_temporary_name(names[0]);
}

TEST(PackageReceiver, WritesTheBodyBesideTheTargetAndReportsEveryEvent) {
    TestDir dir;
    Recorded rec;
    // The third argument is the byte cap, here 100.
    fw::PackageReceiver receiver(dir.path() / "nuvek", rec.sink(), 100);
    receiver.on_headers(10);
    EXPECT_TRUE(receiver.on_data("hello"));
    EXPECT_TRUE(receiver.on_data("world"));
    EXPECT_TRUE(holds_one_temporary_file(dir.path()));
    {
        auto file = receiver.finish(ok_response());
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file->path().parent_path(), dir.path());
        EXPECT_EQ(fw::test::read_file(file->path()), "helloworld");
        // Started carries the announced length and each Progress carries one chunk's length.
        // Finished comes only from a successful finish.
        EXPECT_EQ(rec.events, (Names{"Started 10", "Progress 5", "Progress 5", "Finished"}));
    }
    // The file returned by finish is destroyed at the end of the block, which removes it.
    EXPECT_EQ(entries(dir.path()), Names{}); // an uninstalled package does not stay
}

TEST(PackageReceiver, UnknownLengthIsCappedOnly) {
    TestDir dir;
    Recorded rec;
    fw::PackageReceiver receiver(dir.path() / "nuvek", rec.sink(), 8);
    // 0 announces an unknown length. Exactly 8 bytes reach the cap, and the ninth is refused.
    receiver.on_headers(0);
    EXPECT_TRUE(receiver.on_data("12345678"));
    EXPECT_FALSE(receiver.on_data("9"));
    EXPECT_EQ(entries(dir.path()), Names{}); // the refused bytes are deleted at once
    EXPECT_FALSE(receiver.finish(ok_response()));
    // A refused download reports no Finished.
    EXPECT_EQ(rec.events, (Names{"Started 0", "Progress 8"}));
}

TEST(PackageReceiver, RefusesWhatBreaksTheAnnouncementOrTheCap) {
    TestDir dir;
    const auto target = dir.path() / "nuvek";
    {
        fw::PackageReceiver receiver(
            target, [](const fw::DownloadEvent&) {}, 100);
        receiver.on_headers(4);
        // 5 bytes arrive where 4 were announced.
        EXPECT_FALSE(receiver.on_data("12345")); // longer than announced
        EXPECT_FALSE(receiver.finish(ok_response()));
    }
    {
        fw::PackageReceiver receiver(
            target, [](const fw::DownloadEvent&) {}, 100);
        // 101 is above the cap of 100.
        receiver.on_headers(101); // announced above the cap: no file, and the first chunk stops it
        EXPECT_EQ(entries(dir.path()), Names{});
        EXPECT_FALSE(receiver.on_data("1"));
        EXPECT_FALSE(receiver.finish(ok_response()));
    }
    {
        fw::PackageReceiver receiver(
            target, [](const fw::DownloadEvent&) {}, 100);
        receiver.on_headers(10);
        EXPECT_TRUE(receiver.on_data("12345"));
        const auto r = receiver.finish(ok_response()); // ended early
        ASSERT_FALSE(r);
        // The error names the received and announced counts.
        EXPECT_NE(r.error().find("5 of 10"), std::string::npos) << r.error();
        EXPECT_EQ(entries(dir.path()), Names{});
    }
    {
        // No file can be made beside an executable whose folder is gone.
        fw::PackageReceiver receiver(
            dir.path() / "missing" / "nuvek", [](const fw::DownloadEvent&) {}, 100);
        receiver.on_headers(5);
        EXPECT_FALSE(receiver.on_data("12345"));
        EXPECT_FALSE(receiver.finish(ok_response()));
    }
}

TEST(PackageReceiver, TransferFailuresAndOtherStatusesAreErrors) {
    TestDir dir;
    Recorded rec;
    // No cap argument, so the receiver's default cap applies.
    fw::PackageReceiver failed(dir.path() / "nuvek", rec.sink());
    failed.on_headers(0);
    EXPECT_TRUE(failed.on_data("partial"));
    EXPECT_FALSE(failed.finish(fw::HttpError{fw::HttpErrorKind::timeout, "timed out"}));
    EXPECT_EQ(entries(dir.path()), Names{});

    fw::PackageReceiver not_found(dir.path() / "nuvek", rec.sink());
    not_found.on_headers(0);
    fw::HttpResponse r;
    r.status = 404;
    EXPECT_FALSE(not_found.finish(r));
    // rec is shared by both receivers, so neither one reported Finished.
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "Finished"), 0);
    EXPECT_EQ(entries(dir.path()), Names{});
}

// --- Verification before install ---

class Package : public ::testing::Test {
protected:
    // Each test starts with a 0755 executable holding the old contents.
    void SetUp() override {
        executable = dir.path() / "nuvek";
        fw::test::write_file(executable, "running 4.18.0");
        ASSERT_EQ(::chmod(executable.c_str(), 0755), 0);
    }

    // A downloaded package file beside the executable.
    fw::StagedFile staged(const std::string& bytes) {
        auto file = fw::StagedFile::create(executable);
        EXPECT_TRUE(file && file->append(bytes));
        // The StagedFile is moved out of the result, so the caller owns its temporary file.
        return std::move(*file);
    }
    fw::Result<fw::VerifiedPackage> verified(const fw::Update& update, const std::string& bytes) {
        // verify_package takes the staged file. The refusal cases check that a refused file is
        // gone.
        return fw::verify_package(update, staged(bytes), test_key());
    }

    TestDir dir;
    std::filesystem::path executable;
};

TEST_F(Package, AcceptsLegacyAndPrehashedSignaturesAsTextOrBase64) {
    const std::string bytes = fixture("message.bin");
    // Two signature kinds, each as raw text and as Base64, give four verifications.
    for (const char* name : {"message.bin.legacy.minisig", "message.bin.prehashed.minisig"}) {
        const std::string sig = fixture(name);
        for (const std::string& form : {sig, fw::base64_encode(sig)}) {
            const auto package = verified(signed_update(form), bytes);
            ASSERT_TRUE(package) << name << ": " << package.error();
            EXPECT_EQ(fw::test::read_file(package->path()), bytes);
        }
    }
}

TEST_F(Package, RefusesAnythingNotSignedByTheKeyAndDeletesIt) {
    const std::string bytes = fixture("message.bin");
    const std::string good = fixture("message.bin.prehashed.minisig");
    std::string tampered = bytes;
    // One bit of the last byte is flipped, so the signature no longer matches the bytes.
    tampered.back() ^= 0x20;
    std::string comment_changed = good;
    // The nine letters before the newline are upper-cased and the newline is kept. The trusted
    // comment is covered by the signature, so this must fail.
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
        EXPECT_FALSE(verified(signed_update(c.signature), c.bytes)) << c.what;
        EXPECT_EQ(entries(dir.path()), Names{"nuvek"}) << c.what;
    }
}

TEST_F(Package, InstallRenamesTheVerifiedFileOverTheExecutableOnce) {
    // The install keeps this 0700 rather than the 0755 a new file would get.
    ASSERT_EQ(::chmod(executable.c_str(), 0700), 0); // the executable's own mode, not 0755, is kept
    const auto update = signed_update(fixture("message.bin.prehashed.minisig"));
    auto package = verified(update, fixture("message.bin"));
    ASSERT_TRUE(package) << package.error();
    const auto status = fw::install_package(update, *package);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(fw::test::read_file(executable), fixture("message.bin"));
    struct stat st {};
    ASSERT_EQ(::stat(executable.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(entries(dir.path()), Names{"nuvek"});
    // The package's file has already become the executable, so a second install fails and the
    // contents stay.
    EXPECT_FALSE(fw::install_package(update, *package)); // the file is the executable now
    EXPECT_EQ(fw::test::read_file(executable), fixture("message.bin"));
}

TEST_F(Package, APackageVerifiedForAnotherUpdateWritesNothing) {
    const auto verified_for = signed_update(fixture("message.bin.legacy.minisig"));
    auto package = verified(verified_for, fixture("message.bin"));
    ASSERT_TRUE(package);
    auto other = verified_for;
    other.signature = fixture("message.bin.prehashed.minisig");
    // The update differs from the one verified, first by signature and then by version, so the
    // install is refused and the executable is untouched.
    EXPECT_FALSE(fw::install_package(other, *package));
    auto newer = verified_for;
    newer.version = "4.20.0";
    EXPECT_FALSE(fw::install_package(newer, *package));
    EXPECT_EQ(fw::test::read_file(executable), "running 4.18.0");
}

TEST_F(Package, AFailedReplaceLeavesWhatIsInTheWay) {
    const auto update = signed_update(fixture("message.bin.legacy.minisig"));
    const auto in_the_way = dir.path() / "in-the-way";
    std::filesystem::create_directory(in_the_way);
    std::filesystem::create_directory(in_the_way / "inside");
    // Staged beside in_the_way, which is a non-empty folder.
    auto file = fw::StagedFile::create(in_the_way);
    ASSERT_TRUE(file && file->append(fixture("message.bin")));
    auto package = fw::verify_package(update, std::move(*file), test_key());
    ASSERT_TRUE(package) << package.error();
    // A rename cannot replace a folder that is not empty, so the install fails and the folder's
    // contents remain.
    EXPECT_FALSE(fw::install_package(update, *package)); // a folder that is not empty stays
    EXPECT_TRUE(std::filesystem::is_directory(in_the_way / "inside"));
}

} // namespace
