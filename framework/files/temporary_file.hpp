// A temporary file in a given folder that is deleted again unless it was renamed onto its target.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace fw::detail {

class TemporaryFile {
public:
    // A new file ".tmp" + 6 random letters or digits in `dir`, created exclusively with mode 0600;
    // a name that already exists is never opened, another one is drawn instead.
    static std::optional<TemporaryFile> create(const std::filesystem::path& dir);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile(); // closes and deletes the file unless rename_over succeeded

    const std::filesystem::path& path() const { return path_; }

    bool write_all(std::string_view bytes);
    bool set_mode(mode_t mode);
    bool flush_and_close(); // fsync, then close
    bool rename_over(const std::filesystem::path& target);

private:
    TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::filesystem::path path_;
    bool kept_ = false;
};

// Flushes the folder's entries, so that a rename in it is durable; a failure only logs to stderr
// (the rename has happened by then).
void flush_folder(const std::filesystem::path& dir);

} // namespace fw::detail
