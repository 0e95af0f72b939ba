// A workspace folder that exists but takes no new file. The tests run as root, for whom permission
// bits mean nothing, so the process makes a private mount namespace of its own before any test runs
// and binds the folder read-only there; the host's mounts are never touched.
#include "workspace_fixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>

namespace nuvek::testing {
namespace {

std::string namespace_refusal; // empty when the private mount namespace stands

TEST(OpenWorkspaceStorage, AFolderThatCannotBeWrittenIsUnavailable) {
    if (!namespace_refusal.empty()) {
        GTEST_SKIP() << "a private mount namespace is not permitted here: " << namespace_refusal;
    }
    auto t = make_test_app();
    auto data = t->app->local_data_dir();
    ASSERT_TRUE(data);
    const auto folder = *data / "workspaces" / "acme";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    EXPECT_EQ(open_slug(*t, "acme"), refusal("Workspace storage unavailable"));
    EXPECT_FALSE(t->app->has_window("workspace-acme"));

    // Writable again, the same folder opens, and the probe leaves nothing in it.
    ASSERT_EQ(::umount(folder.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(open_slug(*t, "acme"), null_reply);
    EXPECT_TRUE(t->app->has_window("workspace-acme"));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

} // namespace
} // namespace nuvek::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: the namespace is the whole process's.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        nuvek::testing::namespace_refusal = std::strerror(errno);
    }
    return RUN_ALL_TESTS();
}
