// The rendering preference file "rendering.json": where it lives, how it is read strictly and
// written in its one compact form, and the replies of the settings commands.
#pragma once

#include "rendering/state.hpp"

#include "fw/app.hpp"
#include "fw/invocation.hpp"
#include "fw/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nuvek::rendering {

inline constexpr std::size_t max_file_size = 4096;

inline constexpr const char* unavailable_message = "Rendering preferences are unavailable.";
inline constexpr const char* unreadable_message = "Rendering preferences could not be read.";
inline constexpr const char* invalid_message =
    "Rendering preferences are invalid. Choose your preference again.";
inline constexpr const char* newer_version_message =
    "These rendering preferences need a newer NUVEK version.";
inline constexpr const char* not_saved_message = "Rendering preferences could not be saved.";
inline constexpr const char* unchanged_message =
    "Rendering preferences could not be saved. Your previous preference is unchanged.";
inline constexpr const char* settings_page_message = "Open Settings in an NUVEK workspace.";

// What the settings page is told.
struct PreferencesReply {
    bool enabled = true;
    bool active_enabled = true;
    bool restart_required = false;
    std::optional<std::string> warning;
};

PreferencesReply make_reply(const StateData& data);

fw::Result<std::filesystem::path> preferences_path(const fw::App& app);

// Strict reading of the file's content; none when it is not a valid preference record. The
// version is not judged here.
std::optional<Preferences> parse_preferences(std::string_view text);

// The written form: {"version":1,"gpu_acceleration":…} without white space.
std::string written_form(const Preferences& preferences);

// The start-up load; problems become the state's warning.
void load_preferences(const fw::App& app);

// Writes the record with `enabled` and updates the state; the lock is held across the save.
fw::Result<PreferencesReply> save_preferences(const fw::App& app, bool enabled);

// The guard of the settings commands: the caller must be a workspace page on its organisation's
// application page. Main thread.
fw::Status require_settings_page(const fw::Invocation& call);

void reply_preferences(fw::Invocation& call, const fw::Result<PreferencesReply>& reply);

} // namespace nuvek::rendering

namespace nuvek {

// The setting in effect for this run; workspace windows are built with it.
bool read_rendering_flag(const fw::App& app);

} // namespace nuvek
