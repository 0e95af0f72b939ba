#include "fw/atomic_file.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using fw::ReplaceOutcome;
using fw::test::entries;
using fw::test::read_file;
using fw::test::TestDir;
using fw::test::write_file;
using Names = std::vector<std::string>;

mode_t permissions(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(AtomicReplace, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
    TestDir dir;
    const auto target = dir.path() / "rendering.json";
    write_file(target, std::string(5000, 'o'));
    ASSERT_EQ(fw::atomic_replace(target, R"({"version":1,"gpu_acceleration":false})"), ReplaceOutcome::ok);
    EXPECT_EQ(read_file(target), R"({"version":1,"gpu_acceleration":false})");
    EXPECT_EQ(entries(dir.path()), Names{"rendering.json"});
    EXPECT_EQ(permissions(target), 0600u);
}

TEST(AtomicReplace, CreatesANewFileWithAnyBytes) {
    TestDir dir;
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7919 >> 3);
    }
    ASSERT_EQ(fw::atomic_replace(dir.path() / "big.bin", bytes), ReplaceOutcome::ok);
    EXPECT_EQ(read_file(dir.path() / "big.bin"), bytes);

    ASSERT_EQ(fw::atomic_replace(dir.path() / "empty.txt", ""), ReplaceOutcome::ok);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty.txt"), 0u);
    EXPECT_EQ(entries(dir.path()), (Names{"big.bin", "empty.txt"}));
}

TEST(AtomicReplace, SetsTheRequestedModeBeforeTheFileAppears) {
    TestDir dir;
    const auto target = dir.path() / "nuvek";
    write_file(target, "old executable");
    mode_t seen = 0;
    fw::AtomicReplaceOptions options;
    options.mode = 0755;
    options.before_rename = [&](const std::filesystem::path& temp) { seen = permissions(temp); };
    ASSERT_EQ(fw::atomic_replace(target, "new executable", options), ReplaceOutcome::ok);
    EXPECT_EQ(seen, 0755u);
    EXPECT_EQ(permissions(target), 0755u);
    EXPECT_EQ(read_file(target), "new executable");
}

TEST(AtomicReplace, AReplacedFileKeepsItsModeOwnerAndGroupAndANewOneTakesTheGivenMode) {
    TestDir dir;
    fw::AtomicReplaceOptions options;
    options.mode = 0644;
    options.keep_existing_mode = true;
    struct Case {
        mode_t mode;
        uid_t owner;
        gid_t group;
    };
    // Owner and group can be handed on only by a process allowed to change them (these tests run as
    // root); otherwise only the mode is checked.
    const bool may_chown = ::geteuid() == 0;
    for (const Case c : {Case{0600, 4321, 8765}, Case{0640, 1234, 5678}, Case{0604, 0, 0}}) {
        const auto target = dir.path() / ("doc-" + std::to_string(c.mode));
        write_file(target, "private document");
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (may_chown) {
            ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        }
        mode_t before_rename = 0;
        options.before_rename = [&](const std::filesystem::path& temp) { before_rename = permissions(temp); };
        ASSERT_EQ(fw::atomic_replace(target, "replaced", options), ReplaceOutcome::ok);
        EXPECT_EQ(read_file(target), "replaced");
        EXPECT_EQ(permissions(target), c.mode) << std::oct << c.mode;
        EXPECT_EQ(before_rename, c.mode) << "the file must never appear with other permissions";
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        if (may_chown) {
            EXPECT_EQ(st.st_uid, c.owner);
            EXPECT_EQ(st.st_gid, c.group);
        }
    }
    options.before_rename = nullptr;
    ASSERT_EQ(fw::atomic_replace(dir.path() / "new.txt", "fresh", options), ReplaceOutcome::ok);
    EXPECT_EQ(permissions(dir.path() / "new.txt"), 0644u);

    // Set-user-ID and set-group-ID bits are not carried over to the new content.
    const auto program = dir.path() / "program";
    write_file(program, "old");
    ASSERT_EQ(::chmod(program.c_str(), 06750), 0);
    ASSERT_EQ(fw::atomic_replace(program, "new", options), ReplaceOutcome::ok);
    EXPECT_EQ(permissions(program), 0750u);
}

TEST(AtomicReplace, ADirectoryInTheWayFailsTheReplaceAndKeepsEverything) {
    TestDir dir;
    const auto target = dir.path() / "report.pdf";
    std::filesystem::create_directory(target);
    write_file(target / "inside.txt", "kept");
    EXPECT_EQ(fw::atomic_replace(target, "new bytes"), ReplaceOutcome::replace_failed);
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(read_file(target / "inside.txt"), "kept");
    EXPECT_EQ(entries(dir.path()), Names{"report.pdf"});
}

TEST(AtomicReplace, MissingOrAbsentFolderIsReportedBeforeAnythingIsWritten) {
    TestDir dir;
    EXPECT_EQ(fw::atomic_replace("no-folder.txt", "x"), ReplaceOutcome::no_parent);
    EXPECT_FALSE(std::filesystem::exists("no-folder.txt"));
    EXPECT_EQ(fw::atomic_replace(dir.path() / "missing" / "file.txt", "x"),
              ReplaceOutcome::temp_create_failed);
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(CreateDirectories, CreatesMissingAncestorsAndAcceptsExistingFolders) {
    TestDir dir;
    const auto deep = dir.path() / "a" / "b" / "c";
    EXPECT_TRUE(fw::create_directories(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(fw::create_directories(deep));

    write_file(dir.path() / "file", "x");
    EXPECT_FALSE(fw::create_directories(dir.path() / "file"));
    EXPECT_FALSE(fw::create_directories(dir.path() / "file" / "below"));
}

} // namespace
