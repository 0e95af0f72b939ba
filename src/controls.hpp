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

// The control window's navigation rule (main thread): true lets the navigation go on.
bool on_controls_navigation(const fw::App& app, const std::string& url);
// Attaches that rule to the configured control window before it is built.
void configure_controls_window(fw::App app, fw::WindowSpec& spec);

} // namespace nuvek
