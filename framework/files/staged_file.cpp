#include "fw/staged_file.hpp"

#include "temporary_file.hpp"

namespace fw {

std::optional<StagedFile> StagedFile::create(const std::filesystem::path& target) {
    const auto dir = target.parent_path();
    if (dir.empty()) {
        return std::nullopt;
    }
    auto temp = detail::TemporaryFile::create(dir);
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
    if (committed_) {
        return ReplaceOutcome::replace_failed; // the file is the target's now
    }
    if (mode && !file_->set_mode(*mode)) {
        return ReplaceOutcome::write_failed;
    }
    if (!file_->flush_and_close()) {
        return ReplaceOutcome::flush_failed;
    }
    if (!file_->rename_over(target_)) {
        return ReplaceOutcome::replace_failed;
    }
    committed_ = true;
    detail::flush_folder(target_.parent_path());
    return ReplaceOutcome::ok;
}

} // namespace fw
