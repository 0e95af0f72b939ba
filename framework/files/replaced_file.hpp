// What stands at a target that a rename is about to replace, held by one descriptor opened without
// following a symlink: its status and extended attributes are those of the entry the rename
// replaces, never those of a file a symlink there points at.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace fw::detail {

class ReplacedFile {
public:
    // What is at `target` now, looked at but not opened for reading: a FIFO or a device there is
    // never opened, a symlink is held as the link itself. None when nothing can be looked at there.
    static std::optional<ReplacedFile> at(const std::filesystem::path& target);

    ReplacedFile(ReplacedFile&& other) noexcept;
    ReplacedFile& operator=(ReplacedFile&&) = delete;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;
    ~ReplacedFile();

    const struct stat& status() const { return status_; }
    bool is_regular() const { return S_ISREG(status_.st_mode); }

    // getxattr and listxattr on the held file, for a regular one only: -1 with errno set on failure
    // (EBADF when the file's attributes cannot be reached).
    ssize_t get_attribute(const char* name, char* out, std::size_t size) const;
    ssize_t list_attributes(char* out, std::size_t size) const;

private:
    ReplacedFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}
    // Finds a way to read the held regular file's attributes; there is none when /proc is missing
    // and the entry at `target` cannot be read or is no longer the file that was looked at.
    void reach_attributes(const std::filesystem::path& target);

    int fd_ = -1;        // O_PATH: no fgetxattr on it
    int reader_fd_ = -1; // the same file opened for reading, where /proc is missing
    struct stat status_ {};
    std::string proc_path_; // /proc/self/fd/N, which leads to the held file itself
};

} // namespace fw::detail
