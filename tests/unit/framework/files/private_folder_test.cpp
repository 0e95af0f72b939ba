/*
 * Checks make_private_folder on real folders. It must create each missing folder with mode 0700
 * and tighten an existing folder's mode while leaving the files inside alone. It follows a link to
 * the folder the link names, and it refuses a file, a path below a file and a dangling link. Each
 * test works in its own TestDir and reads modes back through mode_of.
 */
#include "fw/private_folder.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

using fw::test::TestDir;
using fw::test::write_file;

// Keeps the permission bits together with the set-user-ID, set-group-ID and sticky bits (mask
// 07777) and drops the file-type bits. A failed stat is recorded as a failure without stopping the
// test, and the zeroed mode is returned.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(PrivateFolder, MissingFoldersAreCreatedPrivate) {
    TestDir dir;
    // With the umask at 0, the 0700 checked below must come from make_private_folder itself. The
    // umask is restored straight after the call, before an ASSERT can leave the test with it still
    // at 0.
    const mode_t umask_before = ::umask(0); // what the process's umask would let through
    const auto folder = dir.path() / "data" / "workspaces" / "acme";
    fw::Status made = fw::make_private_folder(folder);
    ::umask(umask_before);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(mode_of(dir.path() / "data"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "data" / "workspaces"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    // The TestDir folder comes from mkdtemp, which makes it with 0700, so its mode is unchanged.
    EXPECT_EQ(mode_of(dir.path()), 0700u) << "an existing ancestor is left as it is (mkdtemp's mode)";
    EXPECT_TRUE(fw::make_private_folder(folder)) << "an existing private folder is fine";
}

TEST(PrivateFolder, AnOpenFolderIsClosedAndItsFilesKeepTheirModes) {
    TestDir dir;
    struct Case {
        mode_t before;
        mode_t after;
    };
    // Bits are only taken away and never added: group and other bits go, the set-group-ID bit of
    // 02775 stays (02700), and 0500 gets no owner write bit.
    const Case cases[] = {{0755, 0700}, {0777, 0700},   {0750, 0700},
                          {0701, 0700}, {02775, 02700}, {0500, 0500}};
    for (const Case& c : cases) {
        // to_string prints the mode in decimal, so 0755 gives the folder name "folder-493".
        const auto folder = dir.path() / ("folder-" + std::to_string(c.before));
        std::filesystem::create_directory(folder);
        write_file(folder / "localstorage.sqlite3", "rows");
        ASSERT_EQ(::chmod((folder / "localstorage.sqlite3").c_str(), 0644), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
        fw::Status made = fw::make_private_folder(folder);
        ASSERT_TRUE(made) << made.error();
        // std::oct makes a failure message show the starting mode in octal.
        EXPECT_EQ(mode_of(folder), c.after) << std::oct << c.before;
        EXPECT_EQ(mode_of(folder / "localstorage.sqlite3"), 0644u);
    }
    // Through a link, the folder it names is closed.
    std::filesystem::create_directory(dir.path() / "target");
    ASSERT_EQ(::chmod((dir.path() / "target").c_str(), 0755), 0);
    std::filesystem::create_directory_symlink(dir.path() / "target", dir.path() / "link");
    ASSERT_TRUE(fw::make_private_folder(dir.path() / "link"));
    EXPECT_EQ(mode_of(dir.path() / "target"), 0700u);
}

TEST(PrivateFolder, WhatIsNoFolderIsRefused) {
    TestDir dir;
    write_file(dir.path() / "file", "");
    EXPECT_NE(fw::make_private_folder(dir.path() / "file").error().find("is not a folder"),
              std::string::npos);
    // A path whose parent is a regular file fails with a different message than an existing
    // non-folder.
    EXPECT_NE(fw::make_private_folder(dir.path() / "file" / "below").error().find("cannot be created"),
              std::string::npos);
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    // Only the failure is checked here, not the message.
    EXPECT_FALSE(fw::make_private_folder(dir.path() / "dangling"));
}

} // namespace
