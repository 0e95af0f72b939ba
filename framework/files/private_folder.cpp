/*
 * Creates a folder path with owner-only permissions and ensures the final folder is closed to
 * group and others. create_private_folders makes each prefix with mode 0700, which the umask may
 * narrow further, and accepts prefixes that already exist. make_private_folder then checks that
 * the end is a folder and clears its group and other bits.
 */
#include "fw/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace fw {

namespace {

constexpr mode_t private_mode = S_IRWXU;
constexpr mode_t others_permissions = S_IRWXG | S_IRWXO;

} // namespace

Status create_private_folders(const std::filesystem::path& dir) {
    std::filesystem::path prefix;
    for (const std::filesystem::path& part : dir) {
        prefix /= part;
        // With EEXIST accepted, existing ancestors keep their own permissions. An existing
        // non-folder also passes here and is caught by the S_ISDIR check afterwards.
        if (::mkdir(prefix.c_str(), private_mode) != 0 && errno != EEXIST) {
            return error("the folder " + prefix.string() + " cannot be created: " + std::strerror(errno));
        }
    }
    return Status::success();
}

Status make_private_folder(const std::filesystem::path& dir) {
    if (Status created = create_private_folders(dir); !created) {
        return created;
    }
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        return error("the folder " + dir.string() + " cannot be read: " + std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return error(dir.string() + " is not a folder");
    }
    if ((info.st_mode & others_permissions) != 0 &&
        ::chmod(dir.c_str(), info.st_mode & 07777 & ~others_permissions) != 0) {
        return error("the folder " + dir.string() +
                     " cannot be closed to other users: " + std::strerror(errno));
    }
    return Status::success();
}

} // namespace fw
