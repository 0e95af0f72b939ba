// Bringing the control window forward and sending it page events. Any thread; a missing control
// window is no error, and callers drop the results.
#pragma once

#include "fw/app.hpp"

#include <string>

namespace nuvek {

inline constexpr const char* controls_label = "controls";

void focus_controls_window(const fw::App& app);
fw::Status emit_to_controls(const fw::App& app, const std::string& event);
fw::Status emit_text_to_controls(const fw::App& app, const std::string& event, const std::string& text);

} // namespace nuvek
