// The real window system: GTK 4 with WebKitGTK 6.0 web views. No GTK type shows here.
#pragma once

#include "fw/backend.hpp"

#include <memory>

namespace fw::gtk {

std::unique_ptr<Backend> make_backend();

} // namespace fw::gtk
