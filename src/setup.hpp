// The setup hook and the application-wide window-event handler that start-up installs.
#pragma once

#include "fw/app.hpp"
#include "fw/window.hpp"

namespace nuvek {

// Loads the rendering preference, installs the native menu and its handler and watches the control
// window's renderer. An error ends the process.
fw::Status setup_application(fw::App app);

// Keeps the control window alive while a workspace window is open: its close only hides it.
void on_controls_window_event(fw::App app, fw::WindowEventContext& event);

} // namespace nuvek
