#include "fw/atomic_file.hpp"
#include "fw/staged_file.hpp"

#include "temporary_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
    case ReplaceOutcome::attributes_not_kept:
        return "attributes_not_kept";
    }
    return "unknown";
}

ReplaceOutcome atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                              const AtomicReplaceOptions& options) {
    if (target.parent_path().empty()) {
        return ReplaceOutcome::no_parent;
    }
    auto file = StagedFile::create(target);
    if (!file) {
        return ReplaceOutcome::temp_create_failed;
    }
    if (!file->append(bytes)) {
        return ReplaceOutcome::write_failed;
    }
    return file->commit(options);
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
