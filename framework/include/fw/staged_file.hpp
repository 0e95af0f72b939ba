// A replacement for a file written in pieces (a download, or any new content), kept in the target's
// folder and renamed over the target only when committed; deleted otherwise.
//
// The temporary file is named ".tmp-<tag>-" (set_temporary_file_tag) + 16 hexadecimal digits (the start of
// the SHA-256 of the target's file name) + "-" + 6 random letters or digits, created exclusively with mode
// 0600 and locked by its writer while it lives. Before it is made, the stale ones of the same target (left by
// a writer that was killed) are removed: remove_stale_temporaries.
#pragma once

#include "fw/atomic_file.hpp"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace fw {

namespace detail {
class TemporaryFile;
}

class StagedFile {
public:
    // A new temporary file in the folder of `target`; none when the target has no folder, or the
    // folder does not exist or takes no new file.
    static std::optional<StagedFile> create(const std::filesystem::path& target);

    StagedFile(StagedFile&&) noexcept;
    StagedFile& operator=(StagedFile&&) noexcept;
    ~StagedFile(); // deletes the file unless it was committed

    bool append(std::string_view bytes);
    // The file as written so far, for reading it back (it stays open for writing until commit).
    const std::filesystem::path& path() const;
    const std::filesystem::path& target() const { return target_; }
    bool committed() const;

    // Gives the file the replaced target's attributes (or `mode` when the target is new, as
    // atomic_replace does), flushes it, renames it over the target and flushes the folder. On failure
    // the target keeps its bytes; the staged file is deleted once this object goes.
    ReplaceOutcome commit(std::optional<mode_t> mode);
    // The same with every option of atomic_replace (the test hook).
    ReplaceOutcome commit(const AtomicReplaceOptions& options);

private:
    StagedFile(std::unique_ptr<detail::TemporaryFile> file, std::filesystem::path target);

    std::unique_ptr<detail::TemporaryFile> file_;
    std::filesystem::path target_;
    bool committed_ = false;
};

} // namespace fw
