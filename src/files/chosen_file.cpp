#include "files/chosen_file.hpp"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

namespace nuvek::files {

namespace {

// The process's umask, from /proc so that it is never changed, even for an instant, under other
// threads that create files; the swap is the fallback where /proc is not mounted.
mode_t read_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            } catch (const std::exception&) {
                break;
            }
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Saved documents get the permissions any other program's new file would get, not the temporary
// file's 0600.
mode_t document_mode() {
    static const mode_t mode = 0666 & ~read_umask();
    return mode;
}

bool has_parent_folder(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    return !parent.empty() && parent != path; // the root is its own parent
}

} // namespace

const char* replace_failure_text(fw::ReplaceOutcome outcome) {
    switch (outcome) {
    case fw::ReplaceOutcome::ok:
        return nullptr;
    case fw::ReplaceOutcome::no_parent:
    case fw::ReplaceOutcome::temp_create_failed:
        return destination_unavailable;
    case fw::ReplaceOutcome::write_failed:
    case fw::ReplaceOutcome::flush_failed:
        return not_saved;
    case fw::ReplaceOutcome::replace_failed:
        return not_replaced;
    }
    return not_saved;
}

fw::Result<bool> write_destination(const std::string& destination, std::string_view bytes) {
    // The dialog reports a location that is no local path as an empty text.
    const std::filesystem::path path(destination);
    if (destination.empty() || !has_parent_folder(path)) {
        return fw::error(invalid_destination);
    }
    fw::AtomicReplaceOptions options;
    options.mode = document_mode();
    if (const char* failure = replace_failure_text(fw::atomic_replace(path, bytes, options))) {
        return fw::error(failure);
    }
    return true;
}

fw::Result<bool> write_chosen_file(const fw::App& app, const std::string& name, std::string_view bytes) {
    // Only the dialog's callback holds the promise: if the loop drops the dialog unanswered, the
    // promise breaks and get() throws instead of waiting for ever.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto chosen = answer->get_future();
    const bool posted = app.backend().post([app, name, answer = std::move(answer)]() mutable {
        app.save_dialog(name, [answer = std::move(answer)](std::optional<std::string> path) {
            answer->set_value(std::move(path));
        });
    });
    if (!posted) {
        throw std::runtime_error("the main loop is gone; the save dialog cannot be shown");
    }
    std::optional<std::string> destination = chosen.get();
    if (!destination) {
        return false;
    }
    return write_destination(*destination, bytes);
}

} // namespace nuvek::files
