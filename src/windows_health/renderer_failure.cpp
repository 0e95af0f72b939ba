#include "windows_health/renderer_failure.hpp"

#include "controls.hpp"
#include "host_state.hpp"
#include "page_events.hpp"
#include "windows_health/controls_recovery.hpp"

#include "fw/sliding_window.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace nuvek {

bool ReloadBudget::admit(std::chrono::steady_clock::time_point now) {
    return fw::admit_within(reloads_, max_reloads, period, now);
}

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
    if (label != controls_label) {
        return;
    }
    // Nothing else recovers the control window on its own: its page is loaded again, in a new process,
    // once the engine has finished reporting the old one's end.
    ReloadBudget& reloads = controls_reloads(app);
    if (reloads.admit(std::chrono::steady_clock::now())) {
        (void)app.backend().post([app] { (void)app.reload(controls_label); });
        return;
    }
    if (!reloads.first_refusal()) {
        return;
    }
    std::fprintf(stderr,
                 "nuvek: the control window stays blank: its web process ended %zu times within %lld s (the "
                 "last time of failure kind %d), so the web engine cannot run its pages here; the engine's "
                 "messages above say why\n",
                 reloads.recent(), static_cast<long long>(ReloadBudget::period.count()), kind);
}

} // namespace nuvek
