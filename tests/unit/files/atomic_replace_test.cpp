/*
 * Tests fw::atomic_replace and fw::create_directories, each in a fresh TestDir. A case writes
 * through the function under test, reads the target back, and lists the folder to show that no
 * temporary file is left. Permission bits are read with stat. Failure cases check the
 * ReplaceOutcome that comes back and that whatever sat at the target is unchanged. The
 * before_rename hook lets a test look at the temporary file after it is written and before it
 * takes the target's name.
 */
#include "fw/atomic_file.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using fw::ReplaceOutcome;
using fw::test::entries;
using fw::test::read_file;
using fw::test::TestDir;
using fw::test::write_file;
using Names = std::vector<std::string>;

// Returns the permission, setuid, setgid and sticky bits of p. A failed stat is recorded as a test
// failure and yields 0 from the zeroed struct.
mode_t permissions(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(AtomicReplace, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
    TestDir dir;
    const auto target = dir.path() / "rendering.json";
    // The old content is longer than the replacement, so any leftover tail would show in the bytes
    // read back.
    write_file(target, std::string(5000, 'o'));
    ASSERT_EQ(fw::atomic_replace(target, R"({"version":1,"gpu_acceleration":false})"), ReplaceOutcome::ok);
    EXPECT_EQ(read_file(target), R"({"version":1,"gpu_acceleration":false})");
    EXPECT_EQ(entries(dir.path()), Names{"rendering.json"});
    // With no options, the replacement ends up at mode 0600.
    EXPECT_EQ(permissions(target), 0600u);
}

TEST(AtomicReplace, CreatesANewFileWithAnyBytes) {
    TestDir dir;
    // The size is 3 MiB plus 17, an odd size, and the loop fills it with a shifting pattern that
    // starts with a NUL byte.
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
    // The hook gets the temporary path, so the mode read here is the one the file has before it
    // takes the target's name.
    options.before_rename = [&](const std::filesystem::path& temp) { seen = permissions(temp); };
    ASSERT_EQ(fw::atomic_replace(target, "new executable", options), ReplaceOutcome::ok);
    EXPECT_EQ(seen, 0755u);
    EXPECT_EQ(permissions(target), 0755u);
    EXPECT_EQ(read_file(target), "new executable");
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
    // A bare relative name has no parent folder, so the call answers no_parent and nothing may
    // appear in the working directory.
    EXPECT_EQ(fw::atomic_replace("no-folder.txt", "x"), ReplaceOutcome::no_parent);
    EXPECT_FALSE(std::filesystem::exists("no-folder.txt"));
    // A parent that does not exist is found only when the temporary file cannot be created inside
    // it.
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
    // A regular file at the path, or at one of its ancestors, makes the call return false.
    EXPECT_FALSE(fw::create_directories(dir.path() / "file"));
    EXPECT_FALSE(fw::create_directories(dir.path() / "file" / "below"));
}

} // namespace
