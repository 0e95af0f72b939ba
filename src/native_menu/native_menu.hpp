// The application-wide native menu and what its items do.
#pragma once

#include "fw/app.hpp"
#include "fw/menu.hpp"
#include "fw/result.hpp"
#include "fw/runtime.hpp"

#include <string>

namespace nuvek::native_menu {

fw::Result<fw::Menu> build_menu(const fw::App& app);

// The menu handler (main thread); unknown ids are ignored.
void on_menu_event(const fw::App& app, const std::string& id);

// Opens or focuses a built-in workspace with the control window as caller.
fw::Task open_menu_workspace(fw::App app, std::string slug);

} // namespace nuvek::native_menu
