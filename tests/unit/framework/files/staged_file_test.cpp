/*
 * Checks StagedFile. Bytes appended to a temporary file beside the target appear under the
 * target's name only after commit, and a StagedFile dropped without a commit removes its file.
 * Commit keeps a replaced target's own mode, and later commits and appends fail. The second test
 * runs the committed file as a program to show that commit keeps no descriptor open for writing on
 * it.
 */
#include "fw/staged_file.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

using fw::test::entries;
using fw::test::read_file;
using fw::test::TestDir;
using Names = std::vector<std::string>;

TEST(StagedFile, ReplacesTheTargetOnlyWhenCommitted) {
    TestDir dir;
    const auto target = dir.path() / "nuvek";
    fw::test::write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0750), 0);
    {
        // While this StagedFile lives, the folder holds the target and the temporary file; leaving
        // the block destroys it and removes the temporary file.
        auto dropped = fw::StagedFile::create(target);
        ASSERT_TRUE(dropped && dropped->append("never used"));
        EXPECT_EQ(entries(dir.path()).size(), 2u);
    }
    EXPECT_EQ(entries(dir.path()), Names{"nuvek"});
    EXPECT_EQ(read_file(target), "old");

    auto file = fw::StagedFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append("new ") && file->append("bytes"));
    EXPECT_EQ(read_file(file->path()), "new bytes"); // readable before the commit
    EXPECT_TRUE(fw::test::is_temporary_name(file->path().filename()));
    // 0755 is passed, but the existing target's 0750 is what stat sees afterwards.
    ASSERT_EQ(file->commit(0755), fw::ReplaceOutcome::ok);
    EXPECT_EQ(read_file(target), "new bytes");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u); // the mode serves a new target; a replaced one keeps its own
    // The staged file is spent after the first commit, so neither a second commit nor an append
    // succeeds.
    EXPECT_NE(file->commit(0755), fw::ReplaceOutcome::ok);
    EXPECT_FALSE(file->append("more"));
    EXPECT_EQ(entries(dir.path()), Names{"nuvek"});

    // create fails when the target's folder does not exist.
    EXPECT_FALSE(fw::StagedFile::create(dir.path() / "missing" / "nuvek"));
}

TEST(StagedFile, ACommittedProgramCanBeStartedWhileItsStagedFileIsStillHeld) {
    TestDir dir;
    const auto program = dir.path() / "nuvek";
    fw::test::write_file(program, "#!/bin/sh\nexit 3\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    auto file = fw::StagedFile::create(program);
    ASSERT_TRUE(file && file->append("#!/bin/sh\nexit 7\n"));
    ASSERT_EQ(file->commit(0755), fw::ReplaceOutcome::ok);
    // An executable that some descriptor still holds open for writing cannot be started (ETXTBSY).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(errno == ETXTBSY ? 100 : 101);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7) << "100: text file busy";
}

} // namespace
