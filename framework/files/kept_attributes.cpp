// What a replaced file hands on to its replacement: owner, group, permission bits, access ACL and
// extended attributes.
#include "temporary_file.hpp"

#include "replaced_file.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace fw::detail {
namespace {

// The access ACL is copied as its extended attribute: the kernel's form is the same on every
// file system that has one, and no ACL library is needed.
constexpr const char* access_acl = "system.posix_acl_access";
constexpr const char* default_acl = "system.posix_acl_default"; // folders only

// Not passed on to other bytes: file capabilities are privileges granted to the old program (as
// set-user-ID is), and the integrity records describe the old content.
bool bound_to_old_bytes(std::string_view name) {
    return name == "security.capability" || name == "security.ima" || name == "security.evm";
}

// The process may not read or set this attribute there: it is left out, not a failure.
bool beyond_the_process(int err) {
    return err == EPERM || err == EACCES || err == EOPNOTSUPP;
}

// Reads what a size-probing getter gives into a buffer that grows while the value grows between the
// probe and the read. None with errno set on failure.
template <class Get> std::optional<std::string> read_sized(Get get) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t n = get(value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> read_attribute(const ReplacedFile& file, const char* name) {
    return read_sized([&](char* out, std::size_t size) { return file.get_attribute(name, out, size); });
}

// Names of the extended attributes of `file`; empty where the file system has none.
std::optional<std::vector<std::string>> attribute_names(const ReplacedFile& file) {
    const auto list =
        read_sized([&](char* out, std::size_t size) { return file.list_attributes(out, size); });
    if (!list) {
        return errno == EOPNOTSUPP ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                                   : std::nullopt;
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list->size();) {
        const std::size_t end = list->find('\0', at);
        names.emplace_back(*list, at, (end == std::string::npos ? list->size() : end) - at);
        at = end == std::string::npos ? list->size() : end + 1;
    }
    return names;
}

// The ACL of `original`: its value, an empty text for none, or no value when it cannot be read.
std::optional<std::string> access_acl_of(const ReplacedFile& original) {
    auto acl = read_attribute(original, access_acl);
    if (!acl && (errno == ENODATA || errno == EOPNOTSUPP)) {
        return std::string();
    }
    return acl;
}

} // namespace

bool TemporaryFile::take_attributes_of(const ReplacedFile& original) {
    const struct stat& existing = original.status();
    struct stat current {};
    if (::fstat(fd_, &current) != 0) {
        return false;
    }
    // Owner and group first: changing them may clear permission bits. Only what differs is changed,
    // so that the owner's own file in a group of theirs needs no privilege.
    const uid_t owner = current.st_uid == existing.st_uid ? static_cast<uid_t>(-1) : existing.st_uid;
    const gid_t group = current.st_gid == existing.st_gid ? static_cast<gid_t>(-1) : existing.st_gid;
    if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
        ::fchown(fd_, owner, group) != 0) {
        return false;
    }
    const auto acl = access_acl_of(original);
    if (!acl) {
        return false;
    }
    // A file without an ACL gets none, whatever the folder's default ACL gave the temporary file.
    if (acl->empty() && ::fremovexattr(fd_, access_acl) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
        return false;
    }
    // Set-user-ID and set-group-ID are not passed on to bytes that came from elsewhere. With an ACL,
    // the ACL set next carries the same bits.
    if (!set_mode(existing.st_mode & 0777)) {
        return false;
    }
    if (!acl->empty() && ::fsetxattr(fd_, access_acl, acl->data(), acl->size(), 0) != 0) {
        return false;
    }
    const auto names = attribute_names(original);
    if (!names) {
        return false;
    }
    for (const auto& name : *names) {
        if (name == access_acl || name == default_acl || bound_to_old_bytes(name)) {
            continue;
        }
        const auto value = read_attribute(original, name.c_str());
        if (!value) {
            if (errno == ENODATA || beyond_the_process(errno)) {
                continue; // gone meanwhile, or not the process's to read
            }
            return false;
        }
        if (::fsetxattr(fd_, name.c_str(), value->data(), value->size(), 0) != 0 &&
            !beyond_the_process(errno)) {
            return false;
        }
    }
    return true;
}

} // namespace fw::detail
