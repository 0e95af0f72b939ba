// Bringing the control window back when the user asks for it (a second launch, a menu item): one
// left blank after its reloads were spent loads its page again first, with a new budget.
#pragma once

#include "windows_health/renderer_failure.hpp"

#include "fw/app.hpp"

#include <optional>
#include <string>

namespace nuvek {

// The control window's reload budget, a managed state of its own. It has no lock, unlike the
// others: the failure handler, the menu handler and bring_controls_back reach it on the main
// thread only.
struct ControlsReloads {
    ReloadBudget budget;
};

inline ReloadBudget& controls_reloads(const fw::App& app) {
    return app.state<ControlsReloads>().budget;
}

// Shows and focuses the control window as focus_controls_window does, after loading its page again
// when its budget is spent; a working page is not reloaded. `section`, when given, is then sent as
// "nuvek:native-section": at once to a working page, or to the reloaded one once it listens for it.
// Any thread: the work runs on the main thread.
void bring_controls_back(const fw::App& app, std::optional<std::string> section = std::nullopt);

} // namespace nuvek
