#include "setup.hpp"

#include "controls.hpp"
#include "native_menu/native_menu.hpp"
#include "rendering/preferences.hpp"
#include "service_url.hpp"
#include "windows_health/renderer_failure.hpp"

#include "fw/atomic_file.hpp"
#include "fw/private_folder.hpp"
#include "fw/process.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace nuvek {

namespace {

// What a write killed half-way left beside the preference file and the executable. The data folder
// is small and is read here anyway; the executable's folder may be large, so it is listed off the
// main thread.
void remove_leftover_temporaries(const fw::App& app) {
    if (auto preferences = rendering::preferences_path(app)) {
        (void)fw::remove_stale_temporaries(*preferences);
    }
    app.runtime().post_blocking([] {
        const std::filesystem::path executable = fw::running_executable();
        if (!executable.empty()) {
            (void)fw::remove_stale_temporaries(executable);
        }
    });
}

// The data folder holds the control window's browser storage and every workspace's, whose files
// the engine makes readable by all: only the user may enter it. The builder has just made sure it
// is a usable folder; no page has loaded yet.
void close_data_folder(const fw::App& app) {
    auto folder = app.local_data_dir();
    fw::Status closed = folder ? fw::make_private_folder(*folder) : fw::Status(fw::error(folder.error()));
    if (!closed) {
        std::fprintf(stderr, "%s: the data folder is open to other users: %s\n",
                     program_invocation_short_name, closed.error().c_str());
    }
}

} // namespace

fw::Status setup_application(fw::App app) {
    close_data_folder(app);
    remove_leftover_temporaries(app);
    rendering::load_preferences(app);
    auto menu = native_menu::build_menu(app);
    if (!menu) {
        return fw::error(menu.error());
    }
    if (fw::Status set = app.set_menu(*menu); !set) {
        return set;
    }
    app.on_menu_event([app](const std::string& id) { native_menu::on_menu_event(app, id); });
    if (app.has_window(controls_label)) {
        // The hook runs on the main thread, where the watch is set up.
        watch_renderer_failure(app, controls_label);
    }
    return fw::Status::success();
}

void on_controls_window_event(fw::App app, fw::WindowEventContext& event) {
    if (event.label() != controls_label || event.event() != fw::WindowEvent::close_requested) {
        return;
    }
    for (const auto& label : app.window_labels()) {
        if (is_workspace_label(label)) {
            // Workspace windows are open: the control window only steps out of the way.
            event.prevent_close();
            (void)app.hide(controls_label);
            return;
        }
    }
}

} // namespace nuvek
