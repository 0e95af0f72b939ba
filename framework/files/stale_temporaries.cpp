// Removal of the temporary files that a killed or failed writer left beside a target.
#include "fw/atomic_file.hpp"

#include "temporary_name.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {
namespace {

// Only a regular file of this user, under a name made for `target`, that no live writer holds.
bool remove_if_stale(int dir_fd, const char* name) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool removed = false;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        // The name still leads to the file that was locked.
        ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
        removed = ::unlinkat(dir_fd, name, 0) == 0;
    }
    ::close(fd);
    return removed;
}

} // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& target) {
    const auto dir = target.parent_path();
    if (dir.empty() || target.filename().empty()) {
        return 0;
    }
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) {
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (detail::is_temporary_name_of(target, entry->d_name) &&
            remove_if_stale(::dirfd(listing), entry->d_name)) {
            ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}

} // namespace fw
