// A temporary file beside its target that is deleted again unless it was renamed onto the target.
// Its writer holds an exclusive lock on it from creation until it is gone or renamed, so a file of
// this name that nobody holds was left by a writer that died.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace fw::detail {

class ReplacedFile;

class TemporaryFile {
public:
    // A new file named by random_temporary_name(target) in the target's folder, created exclusively
    // with mode 0600 and locked; a name that already exists is never opened, another one is drawn.
    static std::optional<TemporaryFile> create(const std::filesystem::path& target);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile(); // closes the file and deletes it unless rename_over succeeded

    const std::filesystem::path& path() const { return path_; }

    bool write_all(std::string_view bytes);
    bool set_mode(mode_t mode);
    // Takes the owner, group, permission bits, access ACL and extended attributes of the regular
    // file `original` (see atomic_replace for what is left out). False when the owner, group,
    // permissions or ACL cannot be given to this file.
    bool take_attributes_of(const ReplacedFile& original);
    bool flush();                                          // fsync
    bool rename_over(const std::filesystem::path& target); // closes the file once renamed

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
