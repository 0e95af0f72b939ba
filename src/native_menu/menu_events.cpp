// What the menu items do.
#include "controls.hpp"
#include "coordination/quit_coordination.hpp"
#include "native_menu/native_menu.hpp"
#include "page_events.hpp"
#include "windows_health/controls_recovery.hpp"
#include "workspaces/workspace_windows.hpp"

namespace nuvek::native_menu {

// Returns at once when the control window is gone, since the workspace is opened with that window
// as caller; a failed open brings the control window forward instead.
fw::Task open_menu_workspace(fw::App app, std::string slug) {
    if (!app.has_window(controls_label)) {
        co_return;
    }
    fw::Status opened = co_await open_workspace_window(app, controls_label, slug);
    if (!opened) {
        // The menu has no words of its own: the control window comes forward instead.
        bring_controls_back(app);
    }
}

void on_menu_event(const fw::App& app, const std::string& id) {
    // Each branch matches an id from build_menu; corp and group are spawned as tasks, so the
    // handler returns without waiting for the window to open.
    if (id == "corp") {
        app.spawn(open_menu_workspace(app, "zem-corp"));
    } else if (id == "group") {
        app.spawn(open_menu_workspace(app, "zem"));
    } else if (id == "workspaces" || id == "updates" || id == "about") {
        bring_controls_back(app, id);
    } else if (id == "quit-nuvek") {
        // When no quit request can begin, the control window is raised and sent close_blocked; the
        // emit's result is ignored.
        if (!begin_quit_request(app, RequestKind::quit)) {
            bring_controls_back(app);
            (void)emit_to_controls(app, events::close_blocked);
        }
    }
}

} // namespace nuvek::native_menu
