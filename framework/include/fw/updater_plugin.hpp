// The updater as a plugin: registers the page commands "fw:updater|check", "fw:updater|download",
// "fw:updater|install" and "fw:resources|close" on the builder. The feed, key and running version
// come from the context's plugin settings "updater" and its product version.
#pragma once

#include "fw/app.hpp"

namespace fw {

void updater_plugin(Builder& builder);

// Whether this installation updates itself: the build allows it (distribution packages are updated
// by their package manager and build without) and this user may replace the running executable,
// which a system-wide install does not let an ordinary user do. Without it the install command
// refuses before anything is touched.
bool self_update_possible();

} // namespace fw
