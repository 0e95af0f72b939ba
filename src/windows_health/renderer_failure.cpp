#include "windows_health/renderer_failure.hpp"

#include "controls.hpp"
#include "host_state.hpp"
#include "page_events.hpp"

#include <nlohmann/json.hpp>

namespace nuvek {

void watch_renderer_failure(const fw::App& app, const std::string& label) {
    app.on_process_failure(label, [app, label](int kind) { on_renderer_failure(app, label, kind); });
}

void on_renderer_failure(const fw::App& app, const std::string& label, int kind) {
    host_state(app).failed_workspaces.with([&](std::set<std::string>& failed) { failed.insert(label); });
    nlohmann::ordered_json failure;
    failure["label"] = label;
    failure["kind"] = kind;
    (void)app.emit_to(controls_label, events::workspace_failed, failure);
    // Shown only: the user may be typing elsewhere.
    if (app.has_window(controls_label)) {
        (void)app.show(controls_label);
    }
    // Nothing else can recover the control window: its page is loaded again, in a new process,
    // once the engine has finished reporting the old one's end.
    if (label == controls_label) {
        (void)app.backend().post([app] { (void)app.reload(controls_label); });
    }
}

} // namespace nuvek
