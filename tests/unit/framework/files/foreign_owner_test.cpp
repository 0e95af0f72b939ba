// A writer that may change the folder but may not give a file to another owner (every ordinary
// user, and root without CAP_CHOWN) does not take another user's file over: the replace is refused
// and the file stays as it was. Its own file is replaced, ACL and all. Each writer runs in a child
// process that gave its rights up; the files are set up by the test, which must be root for that.
#include "fw/atomic_file.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using fw::test::command_output;
using fw::test::entries;
using fw::test::read_file;
using fw::test::shell_quoted;
using fw::test::TestDir;
using fw::test::write_file;
using Names = std::vector<std::string>;

constexpr uid_t nobody = 65534;
constexpr uid_t someone = 4321;

struct Case {
    const char* what;
    void (*writer)();
    uid_t owner;
    gid_t group;
    const char* outcome;
};

TEST(AtomicReplaceForeignOwner, AFileWhoseOwnerOrGroupCannotBeKeptIsLeftAsItWas) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of other users can only be set up by root";
    }
    const Case cases[] = {
        {"nobody over another user's file", fw::test::become_nobody, someone, someone, "attributes_not_kept"},
        {"nobody over its file in a group it is not in", fw::test::become_nobody, nobody, someone,
         "attributes_not_kept"},
        {"nobody over its own file", fw::test::become_nobody, nobody, nobody, "ok"},
        {"root without CAP_CHOWN over another user's file", fw::test::drop_chown_capability, someone, someone,
         "attributes_not_kept"},
        {"root without CAP_CHOWN over its own file", fw::test::drop_chown_capability, 0, 0, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0); // the writer may change the folder
        const auto target = dir.path() / "report.txt";
        write_file(target, "theirs");
        ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0666), 0); // and write the file: that is not the question
        command_output("setfacl -m u:1234:r-- " + shell_quoted(target));
        const auto acl = command_output("getfacl --numeric " + shell_quoted(target));

        const auto run = fw::test::run_in_child([&] {
            c.writer();
            fw::AtomicReplaceOptions options;
            options.mode = 0644;
            return std::string(fw::to_string(fw::atomic_replace(target, "mine", options)));
        });
        ASSERT_FALSE(run.skipped) << run.report;
        EXPECT_EQ(run.report, c.outcome);
        const bool replaced = run.report == "ok";
        EXPECT_EQ(read_file(target), replaced ? "mine" : "theirs");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        EXPECT_EQ(command_output("getfacl --numeric " + shell_quoted(target)), acl);
        EXPECT_EQ(entries(dir.path()), Names{"report.txt"}) << "no temporary file is left";
    }
}

} // namespace
