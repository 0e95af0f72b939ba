#include "setup.hpp"

#include "controls.hpp"
#include "native_menu/native_menu.hpp"
#include "rendering/preferences.hpp"
#include "windows_health/renderer_failure.hpp"

#include <string_view>

namespace nuvek {

fw::Status setup_application(fw::App app) {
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
    constexpr std::string_view prefix = "workspace-";
    for (const auto& label : app.window_labels()) {
        if (label.rfind(prefix, 0) == 0) {
            // Workspace windows are open: the control window only steps out of the way.
            event.prevent_close();
            (void)app.hide(controls_label);
            return;
        }
    }
}

} // namespace nuvek
