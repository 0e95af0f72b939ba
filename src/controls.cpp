/*
 * Posts show-then-focus of the control window to the main thread, and emits page events to that
 * window by its label, either empty or with a text payload.
 */
#include "controls.hpp"

#include <utility>

namespace nuvek {

void focus_controls_window(const fw::App& app) {
    auto act = [app]() {
        // Checked inside the posted task, so a window missing at run time ends it quietly.
        if (!app.has_window(controls_label)) {
            return;
        }
        // The focus request is made even when showing failed.
        (void)app.show(controls_label);
        (void)app.focus(controls_label);
    };
    (void)app.post_to_main(std::move(act));
}

fw::Status emit_to_controls(const fw::App& app, const std::string& event) {
    return app.emit_to(controls_label, event, nullptr);
}

fw::Status emit_text_to_controls(const fw::App& app, const std::string& event, const std::string& text) {
    return app.emit_to(controls_label, event, text);
}

} // namespace nuvek
