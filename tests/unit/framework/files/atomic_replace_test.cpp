/*
 * Exercises fw::atomic_replace and fw::create_directories on real files inside a fresh TestDir.
 * Each test prepares files with the test_dir helpers, calls atomic_replace, and then checks the
 * content, the folder's entries, the mode, the owner, the ACL and the extended attributes. The
 * before_rename callback in AtomicReplaceOptions receives the temporary file's path just before
 * the rename. Tests use it to see the file exactly as it will look when it appears under the
 * target name. ACL checks shell out to getfacl and setfacl, and the owner and group checks run
 * only when the effective user is root.
 */
#include "fw/atomic_file.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace {

using fw::ReplaceOutcome;
using fw::test::command_output;
using fw::test::entries;
using fw::test::read_file;
using fw::test::shell_quoted;
using fw::test::TestDir;
using fw::test::write_file;
using Names = std::vector<std::string>;

mode_t permissions(const std::filesystem::path& p) {
    struct stat st {};
    // EXPECT rather than ASSERT because the function returns a value; on failure st stays zeroed,
    // so the caller sees mode 0.
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // 07777 keeps the permission bits plus set-user-ID, set-group-ID and sticky, and drops the
    // file-type bits, so 06750 stays distinguishable from 0750.
    return st.st_mode & 07777;
}

TEST(AtomicReplace, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
    TestDir dir;
    const auto target = dir.path() / "rendering.json";
    write_file(target, std::string(5000, 'o'));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(fw::atomic_replace(target, R"({"version":1,"gpu_acceleration":false})"), ReplaceOutcome::ok);
    EXPECT_EQ(read_file(target), R"({"version":1,"gpu_acceleration":false})");
    EXPECT_EQ(entries(dir.path()), Names{"rendering.json"});
    EXPECT_EQ(permissions(target), 0640u);

    // No options given, so no mode is requested for this new file.
    ASSERT_EQ(fw::atomic_replace(dir.path() / "new.json", "{}"), ReplaceOutcome::ok);
    EXPECT_EQ(permissions(dir.path() / "new.json"), 0600u); // a new file without a mode: the temporary's
}

TEST(AtomicReplace, CreatesANewFileWithAnyBytes) {
    TestDir dir;
    // 3 * 1024 * 1024 + 17 = 3145745 bytes, an odd length.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // i = 0 gives a zero byte; i = 1 gives 7919 >> 3 = 989, whose low byte 0xDD survives the
        // char cast, so the content holds nul and high bytes alike.
        bytes[i] = static_cast<char>(i * 7919 >> 3);
    }
    ASSERT_EQ(fw::atomic_replace(dir.path() / "big.bin", bytes), ReplaceOutcome::ok);
    EXPECT_EQ(read_file(dir.path() / "big.bin"), bytes);

    // An empty string must still produce a file, of size zero.
    ASSERT_EQ(fw::atomic_replace(dir.path() / "empty.txt", ""), ReplaceOutcome::ok);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty.txt"), 0u);
    EXPECT_EQ(entries(dir.path()), (Names{"big.bin", "empty.txt"}));
}

TEST(AtomicReplace, SetsTheRequestedModeOfANewFileBeforeTheFileAppears) {
    TestDir dir;
    const auto target = dir.path() / "nuvek";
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
    struct Case {
        mode_t mode;
        uid_t owner;
        gid_t group;
    };
    // Owner and group can be handed on only by a process allowed to change them (these tests run as
    // root); otherwise only the mode is checked.
    const bool may_chown = ::geteuid() == 0;
    // The third case gives the file to root, so an owner of 0 is also carried over rather than
    // treated as unset.
    for (const Case c : {Case{0600, 4321, 8765}, Case{0640, 1234, 5678}, Case{0604, 0, 0}}) {
        // to_string prints the mode in decimal, so 0600 names the file doc-384, 0640 doc-416 and
        // 0604 doc-388.
        const auto target = dir.path() / ("doc-" + std::to_string(c.mode));
        write_file(target, "private document");
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (may_chown) {
            ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        }
        mode_t before_rename = 0;
        options.before_rename = [&](const std::filesystem::path& temp) { before_rename = permissions(temp); };
        // options.mode is 0644 but the file exists, so the check below expects the old mode to win
        // over the requested one.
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
    // The before_rename variable captured by the last lambda is out of scope here, so the callback
    // must be cleared before options is used again.
    options.before_rename = nullptr;
    ASSERT_EQ(fw::atomic_replace(dir.path() / "new.txt", "fresh", options), ReplaceOutcome::ok);
    EXPECT_EQ(permissions(dir.path() / "new.txt"), 0644u);

    // Set-user-ID and set-group-ID bits are not carried over to the new content.
    const auto program = dir.path() / "program";
    write_file(program, "old");
    ASSERT_EQ(::chmod(program.c_str(), 06750), 0);
    ASSERT_EQ(fw::atomic_replace(program, "new", options), ReplaceOutcome::ok);
    // options.mode is ignored for an existing file here as well; only the two ID bits of 06750 are
    // dropped.
    EXPECT_EQ(permissions(program), 0750u);
}

// getfacl's listing of the file's ACL: its entries with their effective rights, owner and group
// classes included.
std::string acl_of(const std::filesystem::path& p) {
    // --omit-header drops the lines naming the file, so the temporary's listing can equal the
    // target's; --numeric prints ids, giving entries such as user:4321:rw-.
    return command_output("getfacl --omit-header --numeric " + shell_quoted(p));
}

void setfacl(const std::string& arguments, const std::filesystem::path& p) {
    command_output("setfacl " + arguments + " " + shell_quoted(p));
}

std::map<std::string, std::string> user_attributes(const std::filesystem::path& p) {
    std::map<std::string, std::string> values;
    for (const char* name : {"user.origin", "user.binary"}) {
        // With a 64-byte buffer, a missing attribute or a longer value makes getxattr return -1,
        // and that name is then left out of the map.
        char value[64];
        const ssize_t n = ::getxattr(p.c_str(), name, value, sizeof value);
        if (n >= 0) {
            values[name] = std::string(value, static_cast<std::size_t>(n));
        }
    }
    return values;
}

TEST(AtomicReplace, AReplacedFileKeepsItsAccessAclAndExtendedAttributes) {
    TestDir dir;
    const auto target = dir.path() / "shared.txt";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // A named user may write; the group class shows the mask (rw-), the owning group alone reads.
    setfacl("-m u:4321:rw-,g::r--,o::---", target);
    const std::string binary("\0\x01\xff", 3);
    ASSERT_EQ(::setxattr(target.c_str(), "user.origin", "scanner", 7, 0), 0) << std::strerror(errno);
    ASSERT_EQ(::setxattr(target.c_str(), "user.binary", binary.data(), binary.size(), 0), 0);
    const std::string acl = acl_of(target);
    ASSERT_NE(acl.find("user:4321:rw-"), std::string::npos) << acl;
    const mode_t mode = permissions(target);
    // stat reports the ACL mask in the group bits, so the 0640 set above now reads 0660; after the
    // replace the mode must still be this value, not options.mode.
    ASSERT_EQ(mode, 0660u);
    // File capabilities are privileges of the old program: they must not pass to other bytes. Only
    // root may set them (revision 2: CAP_NET_RAW permitted).
    const unsigned char capability[20] = {0x00, 0x00, 0x00, 0x02, 0x00, 0x20};
    // False when the caller may not set it, and then the capability check at the end is skipped.
    const bool has_capability =
        ::setxattr(target.c_str(), "security.capability", capability, sizeof capability, 0) == 0;

    fw::AtomicReplaceOptions options;
    options.mode = 0644;
    std::string acl_before_rename;
    // The temporary's listing is taken before the rename, so the target must never be visible with
    // rights other than the old ones.
    options.before_rename = [&](const std::filesystem::path& temp) { acl_before_rename = acl_of(temp); };
    ASSERT_EQ(fw::atomic_replace(target, "new", options), ReplaceOutcome::ok);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(acl_of(target), acl);
    EXPECT_EQ(acl_before_rename, acl) << "the file must never appear with other rights";
    EXPECT_EQ(permissions(target), mode);
    EXPECT_EQ(user_attributes(target),
              (std::map<std::string, std::string>{{"user.binary", binary}, {"user.origin", "scanner"}}));
    if (has_capability) {
        // With a null buffer and size 0, getxattr only asks for the size; an absent attribute
        // fails with ENODATA.
        EXPECT_LT(::getxattr(target.c_str(), "security.capability", nullptr, 0), 0);
        EXPECT_EQ(errno, ENODATA);
    }
}

TEST(AtomicReplace, AFileWithoutAclGetsNoneFromTheFolderDefaultWhileANewFileDoes) {
    TestDir dir;
    // -d sets the folder's default ACL, which files created in it inherit.
    setfacl("-d -m u:4321:rwx", dir.path());
    const auto target = dir.path() / "private.txt";
    write_file(target, "old");
    setfacl("-b", target); // the owner took the inherited rights away
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string acl = acl_of(target);
    ASSERT_EQ(acl.find("user:4321"), std::string::npos) << acl;
    fw::AtomicReplaceOptions options;
    options.mode = 0644;
    ASSERT_EQ(fw::atomic_replace(target, "new", options), ReplaceOutcome::ok);
    // The temporary is created in this folder and so would inherit the default entry; the replaced
    // file must still show the old listing without it.
    EXPECT_EQ(acl_of(target), acl);
    // The old 0600 wins over the requested 0644.
    EXPECT_EQ(permissions(target), 0600u);

    ASSERT_EQ(fw::atomic_replace(dir.path() / "new.txt", "new", options), ReplaceOutcome::ok);
    // A new file keeps the inherited default entry.
    EXPECT_NE(acl_of(dir.path() / "new.txt").find("user:4321:rwx"), std::string::npos);
}

// A symlink planted by anyone who may write the folder must not hand its target's rights, owner or
// attributes to the saved file.
TEST(AtomicReplace, ASymlinkAtTheTargetIsReplacedAsANewFileAndItsTargetIsLeftAlone) {
    TestDir dir;
    const auto planted = dir.path() / "planted.txt";
    write_file(planted, "someone else's");
    ASSERT_EQ(::chmod(planted.c_str(), 0640), 0);
    // GTEST_SKIP inside the catch returns from the test, so nothing below runs on a file system
    // without ACLs.
    try {
        setfacl("-m u:4321:rw-", planted);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "this file system takes no ACL: " << e.what();
    }
    ASSERT_EQ(::setxattr(planted.c_str(), "user.origin", "planted", 7, 0), 0) << std::strerror(errno);
    const bool may_chown = ::geteuid() == 0;
    if (may_chown) {
        ASSERT_EQ(::chown(planted.c_str(), 4321, 8765), 0);
    }
    const std::string planted_acl = acl_of(planted);
    ASSERT_NE(planted_acl.find("user:4321:rw-"), std::string::npos) << planted_acl;
    const auto target = dir.path() / "document.txt";
    // The link holds only the bare file name, which resolves inside the link's own folder.
    std::filesystem::create_symlink(planted.filename(), target);

    fw::AtomicReplaceOptions options;
    options.mode = 0644;
    ASSERT_EQ(fw::atomic_replace(target, "saved", options), ReplaceOutcome::ok);
    // The link itself is replaced by a regular file, not written through.
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(read_file(target), "saved");
    EXPECT_EQ(permissions(target), 0644u);
    EXPECT_EQ(acl_of(target).find("user:4321"), std::string::npos) << acl_of(target);
    EXPECT_TRUE(user_attributes(target).empty());
    struct stat saved {};
    ASSERT_EQ(::stat(target.c_str(), &saved), 0);
    // The saved file belongs to the writer's effective ids, not to the planted file's 4321 and
    // 8765.
    EXPECT_EQ(saved.st_uid, ::geteuid());
    EXPECT_EQ(saved.st_gid, ::getegid());

    EXPECT_EQ(read_file(planted), "someone else's");
    EXPECT_EQ(acl_of(planted), planted_acl);
}

TEST(AtomicReplace, ADirectoryInTheWayFailsTheReplaceAndKeepsEverything) {
    TestDir dir;
    const auto target = dir.path() / "report.pdf";
    std::filesystem::create_directory(target);
    write_file(target / "inside.txt", "kept");
    // A directory with content cannot be renamed over, so the call reports replace_failed.
    EXPECT_EQ(fw::atomic_replace(target, "new bytes"), ReplaceOutcome::replace_failed);
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(read_file(target / "inside.txt"), "kept");
    // No temporary file is left behind after the failure.
    EXPECT_EQ(entries(dir.path()), Names{"report.pdf"});
}

TEST(AtomicReplace, MissingOrAbsentFolderIsReportedBeforeAnythingIsWritten) {
    TestDir dir;
    // A bare file name has an empty parent path, which is reported as no_parent.
    EXPECT_EQ(fw::atomic_replace("no-folder.txt", "x"), ReplaceOutcome::no_parent);
    EXPECT_FALSE(std::filesystem::exists("no-folder.txt"));
    // A missing parent folder surfaces only when the temporary file cannot be created there, and
    // it is not created on the way.
    EXPECT_EQ(fw::atomic_replace(dir.path() / "missing" / "file.txt", "x"),
              ReplaceOutcome::temp_create_failed);
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(CreateDirectories, CreatesMissingAncestorsAndAcceptsExistingFolders) {
    TestDir dir;
    const auto deep = dir.path() / "a" / "b" / "c";
    EXPECT_TRUE(fw::create_directories(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // A folder that already exists counts as success.
    EXPECT_TRUE(fw::create_directories(deep));

    write_file(dir.path() / "file", "x");
    // A regular file at the path, or anywhere among its ancestors, makes the call return false.
    EXPECT_FALSE(fw::create_directories(dir.path() / "file"));
    EXPECT_FALSE(fw::create_directories(dir.path() / "file" / "below"));
}

} // namespace
