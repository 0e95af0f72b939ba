#include "temporary_file.hpp"

#include "fw/base64.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw::detail {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(alphabet.size() == 62);

// Six characters drawn uniformly: bytes of 248 or more are dropped, since 248 = 4 * 62.
std::string random_name() {
    std::string name = ".tmp";
    while (name.size() < 4 + 6) {
        for (const char b : random_bytes(8)) {
            const auto v = static_cast<unsigned char>(b);
            if (v < 248 && name.size() < 4 + 6) {
                name += alphabet[v % 62];
            }
        }
    }
    return name;
}

// Collisions among 62^6 names are rare; the bound only keeps a broken folder from spinning.
constexpr int max_attempts = 100;

} // namespace

std::optional<TemporaryFile> TemporaryFile::create(const std::filesystem::path& dir) {
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        auto path = dir / random_name();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return TemporaryFile(fd, std::move(path));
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
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!kept_) {
        ::unlink(path_.c_str());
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

bool TemporaryFile::flush_and_close() {
    int rc;
    do {
        rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    // close is not retried on EINTR: on Linux the descriptor is gone either way.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return rc == 0 && closed;
}

bool TemporaryFile::rename_over(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return false;
    }
    kept_ = true;
    return true;
}

} // namespace fw::detail
