// Reopening a workspace whose browser process failed.
#pragma once

#include "fw/app.hpp"

#include <string>

namespace nuvek {

// Blocking pool only: true once no window labelled `label` exists; false while it still exists after
// 50 checks 50 ms apart.
bool wait_for_window_gone(const fw::App& app, const std::string& label);

} // namespace nuvek
