#include "files/chosen_file.hpp"

#include <sys/stat.h>

#include <fstream>
#include <optional>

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

// A new document gets the permissions any other program's new file would get, not the temporary
// file's 0600; a replaced one keeps its own.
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
    case fw::ReplaceOutcome::attributes_not_kept: // another user's file is not taken over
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

asio::awaitable<std::optional<fw::Result<bool>>> write_chosen_file(fw::App app, fw::DocumentRef document,
                                                                   std::string name, std::string_view bytes) {
    // The dialog may stay open as long as the user likes: it holds no blocking-pool thread, so
    // credential reads and sign-in pauses go on meanwhile. Later saves of the window wait for it.
    std::optional<std::optional<std::string>> chosen =
        co_await app.ask_save_path(std::move(document), std::move(name));
    if (!chosen) {
        co_return std::nullopt;
    }
    if (!*chosen) {
        co_return fw::Result<bool>(false);
    }
    auto write = [destination = std::move(**chosen), bytes] { return write_destination(destination, bytes); };
    co_return co_await app.blocking(std::move(write));
}

} // namespace nuvek::files
