// The real window system: GTK 4 with WebKitGTK 6.0 web views. No GTK type shows here.
#pragma once

#include "fw/backend.hpp"

#include <memory>

namespace fw::gtk {

std::unique_ptr<Backend> make_backend();

// Readies the process environment for the engine, whose processes inherit it: when XDG_DATA_DIRS
// names no folder with GSettings schemas, the standard folders are appended to it (with one
// warning), since WebKit's network process aborts without schemas. It sets environment variables:
// call it before any thread starts.
void prepare_environment();

} // namespace fw::gtk
