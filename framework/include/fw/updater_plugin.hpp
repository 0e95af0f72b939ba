// The updater as a plugin: registers the page commands "fw:updater|check", "fw:updater|download",
// "fw:updater|install" and "fw:resources|close" on the builder. The feed, key and running version
// come from the context's plugin settings "updater" and its product version.
#pragma once

#include "fw/app.hpp"

namespace fw {

void updater_plugin(Builder& builder);

} // namespace fw
