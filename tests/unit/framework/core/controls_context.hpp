// The context of a test application with one window, "controls", showing the embedded index page.
#pragma once

#include "fw/context.hpp"

namespace fw::testing {

inline Context controls_context() {
    Context context;
    context.config.identifier = "space.zemcorp.nuvek";
    WindowSpec controls;
    controls.label = "controls";
    controls.url = "index.html";
    context.config.windows.push_back(controls);
    return context;
}

} // namespace fw::testing
