// Failures that need a read-only or a full file system. The tests run as root, for whom permission
// bits mean nothing, so each case runs in a child process with its own mount namespace where the
// folder is bound read-only or replaced by a tiny tmpfs; the host's mounts are never touched.
#include "fw/atomic_file.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using fw::test::entries;
using fw::test::read_file;
using fw::test::TestDir;
using fw::test::write_file;
using Names = std::vector<std::string>;

// Runs `body` in a child process inside a private mount namespace; mounts it makes vanish with the
// child.
fw::test::ChildRun run_in_private_mount_namespace(const std::function<std::string()>& body) {
    return fw::test::run_in_child([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            throw fw::test::ChildSkip(std::strerror(errno));
        }
        return body();
    });
}

void mount_or_throw(const char* source, const std::filesystem::path& target, const char* type,
                    unsigned long flags, const char* data) {
    if (::mount(source, target.c_str(), type, flags, data) != 0) {
        throw std::runtime_error(std::string("mount failed: ") + std::strerror(errno));
    }
}

#define SKIP_IF_DENIED(run)                                                                                  \
    if ((run).skipped) {                                                                                     \
        GTEST_SKIP() << "a private mount namespace is not permitted here: " << (run).report;                 \
    }

TEST(AtomicReplaceNamespace, ReadOnlyFolderFailsToCreateTheTemporaryFile) {
    TestDir dir;
    const auto target = dir.path() / "rendering.json";
    write_file(target, R"({"version":1,"gpu_acceleration":true})");
    const auto run = run_in_private_mount_namespace([&] {
        mount_or_throw(dir.path().c_str(), dir.path(), nullptr, MS_BIND, nullptr);
        mount_or_throw(nullptr, dir.path(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
        return std::string(
            fw::to_string(fw::atomic_replace(target, R"({"version":1,"gpu_acceleration":false})")));
    });
    SKIP_IF_DENIED(run);
    EXPECT_EQ(run.report, "temp_create_failed");
    // The bind mount is gone with the child; the real folder must be as it was.
    EXPECT_EQ(read_file(target), R"({"version":1,"gpu_acceleration":true})");
    EXPECT_EQ(entries(dir.path()), Names{"rendering.json"});
}

TEST(AtomicReplaceNamespace, FullFileSystemFailsTheWriteAndKeepsTheOldFile) {
    TestDir dir;
    const std::string old_bytes(40 * 1024, 'o');
    const auto run = run_in_private_mount_namespace([&] {
        mount_or_throw("tmpfs", dir.path(), "tmpfs", 0, "size=64k,mode=0755");
        const auto target = dir.path() / "report.pdf";
        write_file(target, old_bytes);
        // Old and new together do not fit: the temporary file runs out of space.
        const auto outcome = fw::atomic_replace(target, std::string(40 * 1024, 'n'));
        std::ostringstream report;
        report << fw::to_string(outcome) << '\n'
               << (read_file(target) == old_bytes ? "old kept" : "old changed");
        for (const auto& name : entries(dir.path())) {
            report << '\n' << name;
        }
        return report.str();
    });
    SKIP_IF_DENIED(run);
    EXPECT_EQ(run.report, "write_failed\nold kept\nreport.pdf");
}

TEST(AtomicReplaceNamespace, FullFileSystemStillTakesAReplacementThatFits) {
    TestDir dir;
    const auto run = run_in_private_mount_namespace([&] {
        mount_or_throw("tmpfs", dir.path(), "tmpfs", 0, "size=64k,mode=0755");
        const auto target = dir.path() / "report.pdf";
        write_file(target, std::string(20 * 1024, 'o'));
        const auto outcome = fw::atomic_replace(target, std::string(20 * 1024, 'n'));
        return std::string(fw::to_string(outcome)) + "\n" + read_file(target).substr(0, 1) + "\n" +
               std::to_string(entries(dir.path()).size());
    });
    SKIP_IF_DENIED(run);
    EXPECT_EQ(run.report, "ok\nn\n1");
}

} // namespace
