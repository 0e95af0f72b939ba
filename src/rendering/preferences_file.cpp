// Loading the preference at start-up and saving a new one. Both run on the main thread: the file
// is at most 4,096 bytes.
#include "rendering/preferences.hpp"

#include "fw/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <variant>

namespace nuvek::rendering {

namespace {

using LoadOutcome = std::variant<Preferences, std::string>;

// Reads at most one byte more than the limit, so a file that grew after its size was checked is
// still refused rather than read without bound.
std::optional<std::string> read_limited(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    char buffer[max_file_size + 1];
    bool failed = false;
    while (content.size() <= max_file_size) {
        ssize_t n = ::read(fd, buffer, sizeof buffer - content.size());
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (failed) {
        return std::nullopt;
    }
    return content;
}

LoadOutcome read_file(const fw::App& app) {
    auto path = preferences_path(app);
    if (!path) {
        return std::string(unavailable_message);
    }
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) {
        return Preferences{}; // no file (or none that can be seen): the defaults, quietly
    }
    if (::stat(path->c_str(), &info) != 0) {
        return std::string(unreadable_message);
    }
    if (static_cast<std::uintmax_t>(info.st_size) > max_file_size) {
        return std::string(invalid_message);
    }
    auto content = read_limited(*path);
    if (!content) {
        return std::string(unreadable_message);
    }
    if (content->size() > max_file_size) {
        return std::string(invalid_message);
    }
    auto parsed = parse_preferences(*content);
    if (!parsed) {
        return std::string(invalid_message);
    }
    if (parsed->version != 1) {
        return std::string(newer_version_message);
    }
    return *parsed;
}

} // namespace

fw::Result<std::filesystem::path> preferences_path(const fw::App& app) {
    auto dir = app.local_data_dir();
    if (!dir) {
        return fw::error(unavailable_message);
    }
    return *dir / "rendering.json";
}

void load_preferences(const fw::App& app) {
    LoadOutcome outcome = read_file(app);
    rendering_state(app).data.with([&](StateData& data) {
        if (auto* record = std::get_if<Preferences>(&outcome)) {
            data.active = *record;
            data.saved = *record;
        } else {
            data.warning = std::get<std::string>(outcome);
        }
    });
}

fw::Result<PreferencesReply> save_preferences(const fw::App& app, bool enabled) {
    // The lock stays held through the disk work: two saves never interleave.
    return rendering_state(app).data.with([&](StateData& data) -> fw::Result<PreferencesReply> {
        auto path = preferences_path(app);
        if (!path) {
            return fw::error(path.error());
        }
        if (!path->has_parent_path()) {
            return fw::error(unavailable_message);
        }
        if (!fw::create_directories(path->parent_path())) {
            return fw::error(not_saved_message);
        }
        Preferences record{1, enabled};
        switch (fw::atomic_replace(*path, written_form(record))) {
        case fw::ReplaceOutcome::ok:
            break;
        case fw::ReplaceOutcome::no_parent:
            return fw::error(unavailable_message);
        case fw::ReplaceOutcome::replace_failed:
        case fw::ReplaceOutcome::attributes_not_kept:
            return fw::error(unchanged_message);
        default:
            return fw::error(not_saved_message);
        }
        data.saved = record;
        data.warning.reset();
        return make_reply(data);
    });
}

} // namespace nuvek::rendering

namespace nuvek {

bool read_rendering_flag(const fw::App& app) {
    return rendering_state(app).data.with(
        [](rendering::StateData& data) { return data.active.gpu_acceleration; });
}

} // namespace nuvek
