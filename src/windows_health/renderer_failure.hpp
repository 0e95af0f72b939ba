// Noticing a failed browser process behind a window: the window is marked, the control window is
// told and shown (not focused), so the user can reopen the workspace from there. A failed control
// window loads its page again.
#pragma once

#include "fw/app.hpp"

#include <string>

namespace nuvek {

// Registers the failure handler of the window `label`; never fails toward the caller.
void watch_renderer_failure(const fw::App& app, const std::string& label);

// One reported failure of the window `label`, of the platform's failure kind. Main thread.
void on_renderer_failure(const fw::App& app, const std::string& label, int kind);

} // namespace nuvek
