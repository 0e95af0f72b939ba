// A process killed while it writes a replacement must leave the target as it was: the new bytes
// sit only in the orphaned temporary file, which the next write of the same target removes.
#include "fw/atomic_file.hpp"
#include "fw/staged_file.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using fw::test::entries;
using fw::test::read_file;
using fw::test::write_file;
using Names = std::vector<std::string>;

// A child process that runs `writer` until it reports, through `signal`, that it reached the
// point to stop at; it then waits there until it is killed.
class Writer {
public:
    explicit Writer(const std::function<void(const std::function<void()>& signal)>& writer) {
        int ready[2];
        if (::pipe(ready) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            ::close(ready[0]);
            writer([&] {
                const char c = 'r';
                (void)!::write(ready[1], &c, 1);
                for (;;) {
                    ::pause();
                }
            });
            ::_exit(3); // reached only if the writer never signalled
        }
        ::close(ready[1]);
        char c = 0;
        reached_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~Writer() { kill(); }

    bool reached() const { return reached_; }
    bool kill() {
        if (pid_ <= 0) {
            return true;
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        const bool killed =
            ::waitpid(pid_, &status, 0) == pid_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        pid_ = -1;
        return killed;
    }

private:
    pid_t pid_ = -1;
    bool reached_ = false;
};

std::string other_than(const Names& names, const std::string& known) {
    EXPECT_EQ(names.size(), 2u);
    return names[0] == known ? names[1] : names[0];
}

TEST(AtomicReplaceCrash, KillBeforeRenameLeavesTheTargetUntouched) {
    fw::test::TestDir dir;
    const auto target = dir.path() / "saved.txt";
    write_file(target, "original bytes");
    const std::string replacement(256 * 1024, 'n');

    Writer writer([&](const std::function<void()>& signal) {
        fw::AtomicReplaceOptions options;
        options.before_rename = [&](const std::filesystem::path&) { signal(); };
        fw::atomic_replace(target, replacement, options);
    });
    ASSERT_TRUE(writer.reached()) << "the child never reached the rename";
    ASSERT_TRUE(writer.kill());

    EXPECT_EQ(read_file(target), "original bytes");
    const auto orphan = other_than(entries(dir.path()), "saved.txt");
    EXPECT_TRUE(fw::test::is_temporary_name(orphan)) << orphan;
    EXPECT_EQ(read_file(dir.path() / orphan), replacement); // fully written before the kill
}

TEST(AtomicReplaceCrash, TheNextWriteOfTheSameTargetRemovesWhatAKilledWriterLeft) {
    fw::test::TestDir dir;
    const auto target = dir.path() / "report.pdf";
    const auto other = dir.path() / "notes.txt";
    write_file(target, "original bytes");
    // Files the host did not make, or made for another target, stay whatever their names.
    write_file(dir.path() / ".tmpAbc123", "another program's temporary file");
    write_file(dir.path() / ".tmp-nuvek-0123456789abcdef-Abc123", "not named for any target here");

    for (const auto& victim : {target, other}) {
        Writer writer([&](const std::function<void()>& signal) {
            auto file = fw::StagedFile::create(victim);
            file->append(std::string(128 * 1024, 'h'));
            signal(); // killed in the middle of the document
            file->append(std::string(128 * 1024, 't'));
            (void)file->commit(std::nullopt);
        });
        ASSERT_TRUE(writer.reached());
        ASSERT_TRUE(writer.kill());
    }
    ASSERT_EQ(entries(dir.path()).size(), 5u); // two orphans, two foreign files and the target
    std::string target_orphan;
    for (const auto& name : entries(dir.path())) {
        if (fw::test::is_temporary_name(name) && read_file(dir.path() / name).size() == 128 * 1024) {
            target_orphan = name; // the target's or the other's: the link below must stay either way
        }
    }
    ASSERT_FALSE(target_orphan.empty());
    // A link under a temporary file's name is not a file the host made.
    const std::string link = target_orphan.substr(0, 28) + "Link00";
    std::filesystem::create_symlink(target, dir.path() / link);

    ASSERT_EQ(fw::atomic_replace(target, "new bytes"), fw::ReplaceOutcome::ok);
    EXPECT_EQ(read_file(target), "new bytes");
    EXPECT_EQ(entries(dir.path()).size(), 5u) << "exactly one orphan (the target's) goes";
    EXPECT_EQ(fw::remove_stale_temporaries(other), 1u);
    EXPECT_EQ(fw::remove_stale_temporaries(target), 0u);
    Names expected{".tmp-nuvek-0123456789abcdef-Abc123", ".tmpAbc123", link, "report.pdf"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);
}

TEST(AtomicReplaceCrash, ALiveWriterOfTheSameTargetKeepsItsFile) {
    fw::test::TestDir dir;
    const auto target = dir.path() / "shared.txt";
    write_file(target, "original bytes");
    Writer writer([&](const std::function<void()>& signal) {
        auto file = fw::StagedFile::create(target);
        file->append("the other writer's bytes");
        signal();
    });
    ASSERT_TRUE(writer.reached());
    const auto live = other_than(entries(dir.path()), "shared.txt");

    EXPECT_EQ(fw::remove_stale_temporaries(target), 0u);
    ASSERT_EQ(fw::atomic_replace(target, "new bytes"), fw::ReplaceOutcome::ok);
    EXPECT_EQ(entries(dir.path()), (Names{live, "shared.txt"}));
    EXPECT_EQ(read_file(dir.path() / live), "the other writer's bytes");

    ASSERT_TRUE(writer.kill());
    EXPECT_EQ(fw::remove_stale_temporaries(target), 1u);
    EXPECT_EQ(entries(dir.path()), Names{"shared.txt"});
}

} // namespace
