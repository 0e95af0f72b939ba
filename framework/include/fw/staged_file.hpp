// A replacement for a file written in pieces (a download), kept in the target's folder and renamed
// over the target only when committed; deleted otherwise. For contents too large to hold in memory.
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
    // A new temporary file in the folder of `target`, named and created as atomic_replace creates
    // its own; none when the folder does not exist or takes no new file.
    static std::optional<StagedFile> create(const std::filesystem::path& target);

    StagedFile(StagedFile&&) noexcept;
    StagedFile& operator=(StagedFile&&) noexcept;
    ~StagedFile(); // deletes the file unless it was committed

    bool append(std::string_view bytes);
    // The file as written so far, for reading it back (it stays open for writing until commit).
    const std::filesystem::path& path() const;
    const std::filesystem::path& target() const { return target_; }
    bool committed() const;

    // Sets the mode, flushes the file, renames it over the target and flushes the folder. On failure
    // the target keeps its bytes; the staged file is deleted once this object goes.
    ReplaceOutcome commit(std::optional<mode_t> mode);

private:
    StagedFile(std::unique_ptr<detail::TemporaryFile> file, std::filesystem::path target);

    std::unique_ptr<detail::TemporaryFile> file_;
    std::filesystem::path target_;
    bool committed_ = false;
};

} // namespace fw
