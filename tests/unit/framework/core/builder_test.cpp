// Building the application: its data folder must be usable before the backend starts.
#include "demo_identity.hpp"

#include "fw/app.hpp"
#include "fw/sim_backend.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct DataFolder : ::testing::Test {
    std::filesystem::path home;
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "fw-builder-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
        setenv("XDG_DATA_HOME", home.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    // The build's error, or "" when it succeeded; whether the backend was started.
    std::pair<std::string, bool> build() {
        auto backend = std::make_unique<fw::SimBackend>();
        fw::SimBackend* sim = backend.get();
        fw::Builder builder(std::move(backend), fw_test::demo_identity());
        fw::Context context;
        context.config.identifier = "space.zemcorp.nuvek";
        auto built = builder.build(std::move(context));
        return {built ? "" : built.error(), sim->events() != nullptr};
    }
};

TEST_F(DataFolder, IsMadeWhenMissingAndOnlyItsUserMayEnterIt) {
    // Made under a folder of its own that is missing too, with a umask that would let all in.
    setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
    const mode_t umask_before = ::umask(0);
    auto [failure, started] = build();
    ::umask(umask_before);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(started);
    for (const auto& made : {home / "share", home / "share" / "space.zemcorp.nuvek"}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
}

TEST_F(DataFolder, ThatIsAFileOrUnderOneStopsTheBuildBeforeTheBackendStarts) {
    for (const auto& blocker : {home / "space.zemcorp.nuvek", home / "parent"}) {
        { std::ofstream(blocker) << "x"; }
        if (blocker.filename() == "parent") {
            setenv("XDG_DATA_HOME", blocker.c_str(), 1);
        }
        auto [failure, started] = build();
        EXPECT_NE(failure.find("the data folder "), std::string::npos) << failure;
        EXPECT_NE(failure.find(" cannot be used: "), std::string::npos) << failure;
        EXPECT_FALSE(started);
    }
}

} // namespace
