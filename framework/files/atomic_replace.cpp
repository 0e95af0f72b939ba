#include "fw/atomic_file.hpp"

#include "temporary_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fw {
namespace detail {

// The rename is durable only once the folder's entry is on disk. By now the target already holds
// the new bytes, so a failure here is only worth a line for the developer.
void flush_folder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int err = errno;
        std::fprintf(stderr, "atomic_replace: flushing folder %s failed: %s\n", dir.c_str(),
                     std::strerror(err));
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace detail

const char* to_string(ReplaceOutcome outcome) {
    switch (outcome) {
    case ReplaceOutcome::ok:
        return "ok";
    case ReplaceOutcome::no_parent:
        return "no_parent";
    case ReplaceOutcome::temp_create_failed:
        return "temp_create_failed";
    case ReplaceOutcome::write_failed:
        return "write_failed";
    case ReplaceOutcome::flush_failed:
        return "flush_failed";
    case ReplaceOutcome::replace_failed:
        return "replace_failed";
    }
    return "unknown";
}

ReplacementFile::ReplacementFile(std::filesystem::path target, AtomicReplaceOptions options)
    : target_(std::move(target)), options_(std::move(options)) {
    if (target_.parent_path().empty()) {
        outcome_ = ReplaceOutcome::no_parent;
        return;
    }
    remove_stale_temporaries(target_);
    auto temp = detail::TemporaryFile::create(target_);
    if (!temp) {
        outcome_ = ReplaceOutcome::temp_create_failed;
        return;
    }
    temp_ = std::make_unique<detail::TemporaryFile>(std::move(*temp));
}

ReplacementFile::ReplacementFile(ReplacementFile&&) noexcept = default;
ReplacementFile& ReplacementFile::operator=(ReplacementFile&&) noexcept = default;
ReplacementFile::~ReplacementFile() = default;

bool ReplacementFile::write(std::string_view bytes) {
    if (outcome_ != ReplaceOutcome::ok || !temp_) {
        return false;
    }
    if (!temp_->write_all(bytes)) {
        outcome_ = ReplaceOutcome::write_failed;
        temp_.reset();
        return false;
    }
    return true;
}

ReplaceOutcome ReplacementFile::commit() {
    if (!temp_) {
        return outcome_; // a failure before, or a commit already made
    }
    auto finish = [this](ReplaceOutcome outcome) {
        outcome_ = outcome;
        temp_.reset(); // deletes the temporary file unless it became the target
        return outcome;
    };
    struct stat existing {};
    const bool keep =
        options_.keep_existing_mode && ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (keep ? !temp_->take_attributes_of(existing) : (options_.mode && !temp_->set_mode(*options_.mode))) {
        return finish(ReplaceOutcome::write_failed);
    }
    if (!temp_->flush()) {
        return finish(ReplaceOutcome::flush_failed);
    }
    if (options_.before_rename) {
        options_.before_rename(temp_->path());
    }
    if (!temp_->rename_over(target_)) {
        return finish(ReplaceOutcome::replace_failed);
    }
    flush_folder(target_.parent_path());
    return finish(ReplaceOutcome::ok);
}

std::filesystem::path ReplacementFile::temporary_path() const {
    return temp_ ? temp_->path() : std::filesystem::path();
}

ReplaceOutcome atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                              const AtomicReplaceOptions& options) {
<<<<<<< HEAD
    ReplacementFile file(target, options);
    file.write(bytes);
    return file.commit();
=======
    const auto dir = target.parent_path();
    if (dir.empty()) {
        return ReplaceOutcome::no_parent;
    }
    auto temp = detail::TemporaryFile::create(dir);
    if (!temp) {
        return ReplaceOutcome::temp_create_failed;
    }
    if (!temp->write_all(bytes) || (options.mode && !temp->set_mode(*options.mode))) {
        return ReplaceOutcome::write_failed;
    }
    if (!temp->flush_and_close()) {
        return ReplaceOutcome::flush_failed;
    }
    if (options.before_rename) {
        options.before_rename(temp->path());
    }
    if (!temp->rename_over(target)) {
        return ReplaceOutcome::replace_failed;
    }
    detail::flush_folder(dir);
    return ReplaceOutcome::ok;
>>>>>>> issue-20
}

bool create_directories(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return std::filesystem::is_directory(dir, ec);
}

bool is_writable_folder(const std::filesystem::path& dir) {
    // The probe is one of the host's temporary files, so a probe left by a killed process is
    // cleared by the next one.
    const auto probe_target = dir / ".storage-probe";
    remove_stale_temporaries(probe_target);
    return detail::TemporaryFile::create(probe_target).has_value();
}

} // namespace fw
