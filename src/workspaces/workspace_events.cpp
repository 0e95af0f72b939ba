// Close and destroy of a workspace window.
#include "controls.hpp"
#include "coordination/quit_coordination.hpp"
#include "host_state.hpp"
#include "page_events.hpp"
#include "workspaces/workspace_windows.hpp"

namespace nuvek {

namespace {

// Each permission in close_allowed covers one close: it is erased here, so the window's next close
// asks the page again.
void on_close_requested(const fw::App& app, const std::string& label, fw::WindowEventContext& event) {
    const bool allowed = host_state(app).close_allowed.with(
        [&](std::set<std::string>& labels) { return labels.erase(label) > 0; });
    if (allowed) {
        return;
    }
    // The page decides: it is asked through a close request and the window closes only on its yes.
    event.prevent_close();
    // When no close request can be opened, the window stays open, and the control window is
    // brought forward and told the close was blocked.
    auto opened = begin_quit_request(app, RequestKind::close_window, label);
    if (!opened) {
        focus_controls_window(app);
        (void)emit_to_controls(app, events::close_blocked);
    }
}

// Drops the window's per-label records, so a later window with the same label starts with no
// failure mark and no remembered full-screen state.
void on_destroyed(const fw::App& app, const std::string& label) {
    leave_quit_request(app, label);
    HostState& state = host_state(app);
    state.failed_workspaces.with([&](std::set<std::string>& labels) { labels.erase(label); });
    state.startup_fullscreen.with([&](std::map<std::string, bool>& records) { records.erase(label); });
    (void)emit_to_controls(app, events::workspaces_changed);
}

} // namespace

void on_workspace_window_event(const fw::App& app, const std::string& label, fw::WindowEventContext& event) {
    switch (event.event()) {
    case fw::WindowEvent::close_requested:
        on_close_requested(app, label, event);
        break;
    case fw::WindowEvent::destroyed:
        on_destroyed(app, label);
        break;
    default:
        break;
    }
}

} // namespace nuvek
