#include "replaced_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fw::detail {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::optional<ReplacedFile> ReplacedFile::at(const std::filesystem::path& target) {
    // O_PATH opens nothing: a FIFO does not wait for a writer, a device driver is not called.
    const int fd = ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    ReplacedFile file(fd, status);
    if (file.is_regular()) {
        file.reach_attributes(target); // without a way there, reading an attribute fails
    }
    return file;
}

void ReplacedFile::reach_attributes(const std::filesystem::path& target) {
    // The descriptor's entry in /proc leads to the held file whatever the name leads to now, and
    // reading attributes through it needs no right to read the file's bytes.
    proc_path_ = "/proc/self/fd/" + std::to_string(fd_);
    struct stat reached {};
    if (::stat(proc_path_.c_str(), &reached) == 0 && same_file(reached, status_)) {
        return;
    }
    proc_path_.clear();
    // Without /proc the file is opened for reading, once more without following a symlink; it must
    // still be the one looked at.
    reader_fd_ = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reader_fd_ >= 0 && (::fstat(reader_fd_, &reached) != 0 || !same_file(reached, status_))) {
        ::close(reader_fd_);
        reader_fd_ = -1;
    }
}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : fd_(other.fd_), reader_fd_(other.reader_fd_), status_(other.status_),
      proc_path_(std::move(other.proc_path_)) {
    other.fd_ = -1;
    other.reader_fd_ = -1;
    // The number in the path is this descriptor's, which moves with it.
}

ReplacedFile::~ReplacedFile() {
    if (reader_fd_ >= 0) {
        ::close(reader_fd_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

ssize_t ReplacedFile::get_attribute(const char* name, char* out, std::size_t size) const {
    if (!proc_path_.empty()) {
        return ::getxattr(proc_path_.c_str(), name, out, size);
    }
    if (reader_fd_ >= 0) {
        return ::fgetxattr(reader_fd_, name, out, size);
    }
    errno = EBADF;
    return -1;
}

ssize_t ReplacedFile::list_attributes(char* out, std::size_t size) const {
    if (!proc_path_.empty()) {
        return ::listxattr(proc_path_.c_str(), out, size);
    }
    if (reader_fd_ >= 0) {
        return ::flistxattr(reader_fd_, out, size);
    }
    errno = EBADF;
    return -1;
}

} // namespace fw::detail
