#include "fw/staged_file.hpp"

#include "replaced_file.hpp"
#include "temporary_file.hpp"

namespace fw {

std::optional<StagedFile> StagedFile::create(const std::filesystem::path& target) {
    if (target.parent_path().empty()) {
        return std::nullopt;
    }
    remove_stale_temporaries(target);
    auto temp = detail::TemporaryFile::create(target);
    if (!temp) {
        return std::nullopt;
    }
    return StagedFile(std::make_unique<detail::TemporaryFile>(std::move(*temp)), target);
}

StagedFile::StagedFile(std::unique_ptr<detail::TemporaryFile> file, std::filesystem::path target)
    : file_(std::move(file)), target_(std::move(target)) {}

StagedFile::StagedFile(StagedFile&&) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&&) noexcept = default;
StagedFile::~StagedFile() = default;

bool StagedFile::append(std::string_view bytes) {
    return !committed_ && file_->write_all(bytes);
}

const std::filesystem::path& StagedFile::path() const {
    return file_->path();
}

bool StagedFile::committed() const {
    return committed_;
}

ReplaceOutcome StagedFile::commit(std::optional<mode_t> mode) {
    AtomicReplaceOptions options;
    options.mode = mode;
    return commit(options);
}

ReplaceOutcome StagedFile::commit(const AtomicReplaceOptions& options) {
    if (committed_) {
        return ReplaceOutcome::replace_failed; // the file is the target's now
    }
    // Only a regular file hands anything on. A symlink at the target is what the rename replaces,
    // not the file it points at: the new file is made as a new document would be (the requested
    // mode, the folder's default ACL) and the symlink's target keeps its bytes and its rights.
    const auto existing = detail::ReplacedFile::at(target_);
    if (existing && existing->is_regular()) {
        if (!file_->take_attributes_of(*existing)) {
            return ReplaceOutcome::attributes_not_kept;
        }
    } else if (options.mode && !file_->set_mode(*options.mode)) {
        return ReplaceOutcome::write_failed;
    }
    if (!file_->flush()) {
        return ReplaceOutcome::flush_failed;
    }
    if (options.before_rename) {
        options.before_rename(file_->path());
    }
    if (!file_->rename_over(target_)) {
        return ReplaceOutcome::replace_failed;
    }
    committed_ = true;
    detail::flush_folder(target_.parent_path());
    return ReplaceOutcome::ok;
}

} // namespace fw
