// A process killed between writing the temporary file and renaming it must leave the target as it
// was: the new bytes sit only in the orphaned temporary file.
#include "fw/atomic_file.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using fw::test::entries;
using fw::test::read_file;

TEST(AtomicReplaceCrash, KillBeforeRenameLeavesTheTargetUntouched) {
    fw::test::TestDir dir;
    const auto target = dir.path() / "saved.txt";
    fw::test::write_file(target, "original bytes");
    const std::string replacement(256 * 1024, 'n');

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        fw::AtomicReplaceOptions options;
        options.before_rename = [&](const std::filesystem::path&) {
            const char c = 'r';
            (void)!::write(ready[1], &c, 1);
            for (;;) {
                ::pause();
            }
        };
        fw::atomic_replace(target, replacement, options);
        ::_exit(3); // reached only if the hook did not run
    }
    ::close(ready[1]);
    char c = 0;
    const ssize_t n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(n, 1) << "the child never reached the rename";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(read_file(target), "original bytes");
    const auto names = entries(dir.path());
    ASSERT_EQ(names.size(), 2u);
    const auto& orphan = names[0] == "saved.txt" ? names[1] : names[0];
    EXPECT_TRUE(fw::test::is_temporary_name(orphan)) << orphan;
    EXPECT_EQ(read_file(dir.path() / orphan), replacement); // fully written before the kill
}

} // namespace
