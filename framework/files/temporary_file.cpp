#include "temporary_file.hpp"

#include "temporary_name.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fw::detail {
namespace {

// Collisions among 62^6 names are rare; the bound only keeps a broken folder from spinning.
constexpr int max_attempts = 100;

} // namespace

std::optional<TemporaryFile> TemporaryFile::create(const std::filesystem::path& target) {
    const auto dir = target.parent_path();
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        auto path = dir / random_temporary_name(target);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            TemporaryFile file(fd, std::move(path));
            // On a file system without locks the file is still written; the clean-up then leaves
            // every temporary file there alone, since it cannot tell a live writer from a dead one.
            (void)::flock(fd, LOCK_EX | LOCK_NB);
            return file;
        }
        if (errno != EEXIST && errno != EINTR) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), kept_(other.kept_) {
    other.fd_ = -1;
    other.kept_ = true; // the moved-from object owns no file any more
}

TemporaryFile::~TemporaryFile() {
    // Deleted before the descriptor closes: the lock must not drop while the name still exists.
    if (!kept_) {
        ::unlink(path_.c_str());
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool TemporaryFile::write_all(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TemporaryFile::set_mode(mode_t mode) {
    return ::fchmod(fd_, mode) == 0;
}

bool TemporaryFile::flush() {
    int rc;
    do {
        rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool TemporaryFile::rename_over(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return false;
    }
    kept_ = true;
    // The file is the target now: no descriptor open for writing may stay on it (an executable
    // still open for writing cannot be started). Its bytes were flushed before the rename.
    ::close(fd_);
    fd_ = -1;
    return true;
}

} // namespace fw::detail
