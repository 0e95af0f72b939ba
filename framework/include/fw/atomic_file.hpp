// Replacing a file so that it holds either all of its old bytes or all of the new ones, and the
// host's temporary files beside their targets.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

enum class ReplaceOutcome {
    ok,
    no_parent,          // the target path has no parent folder
    temp_create_failed, // no temporary file could be created in the parent folder
    write_failed,       // writing the bytes (or setting the requested mode) failed
    flush_failed,       // fsync of the temporary file failed
    replace_failed,     // the rename onto the target failed
    // the replaced file's owner, group, permissions or access ACL could not be given to the new one
    attributes_not_kept,
};

const char* to_string(ReplaceOutcome outcome);

struct AtomicReplaceOptions {
    // Permission bits of a target that is new; without it the file keeps the temporary file's 0600.
    // A regular file that is replaced keeps its own (see atomic_replace); a replaced symlink takes this.
    std::optional<mode_t> mode;
    // Tests only: runs once the temporary file is written and flushed, just before the rename.
    std::function<void(const std::filesystem::path& temporary)> before_rename;
};

// Writes `bytes` to a new temporary file beside `target` (a StagedFile, fw/staged_file.hpp), flushes
// it, renames it over `target` and flushes the folder. On any failure the temporary file is removed
// and `target` keeps its bytes; a failed flush of the folder after the rename only logs to stderr.
// The folder itself is not created.
//
// A regular file that is replaced hands on its owner, group, permission bits (not set-user-ID or
// set-group-ID), access ACL and extended attributes. When the owner, group, permissions or ACL
// cannot be kept (another user's file, a group the process is not in), the replace is refused with
// attributes_not_kept. An extended attribute the process may not read or set is left out, and so are
// those bound to the old bytes: file capabilities (privileges, as set-user-ID is) and the integrity
// records of the old content (security.ima, security.evm). All of it is read from the entry the
// rename replaces, never through a symlink there: a symlink at `target` is replaced by the new file,
// which is then made as a new one is (`mode`, the folder's default ACL), and the file the symlink
// pointed at keeps its bytes and its rights.
ReplaceOutcome atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                              const AtomicReplaceOptions& options = {});

// Deletes the temporary files that a writer of `target` left behind when it was killed or failed:
// regular files of this user in the target's folder, named for this target, that no live writer
// holds. Any other file is left alone. Returns how many were deleted.
std::size_t remove_stale_temporaries(const std::filesystem::path& target);

// The application's name in its temporary files, ".tmp-<tag>-…" (AppIdentity::temporary_file_tag);
// the builder sets it once, before any file is written.
void set_temporary_file_tag(std::string tag);

// Creates `dir` and its missing ancestors; true when it exists as a folder afterwards.
bool create_directories(const std::filesystem::path& dir);

// True when a new file can be made in `dir`: a probe file is created there and deleted again.
bool is_writable_folder(const std::filesystem::path& dir);

} // namespace fw
