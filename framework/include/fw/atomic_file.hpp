// Replacing a file so that it holds either all of its old bytes or all of the new ones.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace fw {

enum class ReplaceOutcome {
    ok,
    no_parent,          // the target path has no parent folder
    temp_create_failed, // no temporary file could be created in the parent folder
    write_failed,       // writing the bytes (or setting the requested mode) failed
    flush_failed,       // fsync or close of the temporary file failed
    replace_failed,     // the rename onto the target failed
};

const char* to_string(ReplaceOutcome outcome);

struct AtomicReplaceOptions {
    // Permission bits of the new file; without it the file keeps the temporary file's 0600.
    std::optional<mode_t> mode;
    // Tests only: runs once the temporary file is written and flushed, just before the rename.
    std::function<void(const std::filesystem::path& temporary)> before_rename;
};

// Writes `bytes` to a new file ".tmp" + 6 random letters or digits in the target's folder (created
// exclusively, mode 0600), flushes it, renames it over `target` and flushes the folder. On any failure
// the temporary file is removed and `target` keeps its bytes. A failed flush of the folder after the
// rename only logs to stderr: the file is replaced by then. The folder itself is not created.
ReplaceOutcome atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                              const AtomicReplaceOptions& options = {});

// Creates `dir` and its missing ancestors; true when it exists as a folder afterwards.
bool create_directories(const std::filesystem::path& dir);

} // namespace fw
