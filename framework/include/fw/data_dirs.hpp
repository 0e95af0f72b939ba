// The system data folders that GLib programs read (XDG_DATA_DIRS), and whether they hold the
// compiled GSettings schemas without which GLib aborts a program that asks for a setting (WebKit's
// network process does).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fw {

// What GLib takes when XDG_DATA_DIRS is unset or empty, in its order.
std::vector<std::string> standard_data_dirs();

// The XDG_DATA_DIRS value under which the schemas are found: nullopt when `current` (null when
// unset) already leads to them or when no folder of `standard` holds any either; otherwise
// `current` followed by the folders of `standard` that it does not name.
std::optional<std::string>
data_dirs_with_schemas(const char* current, const std::vector<std::string>& standard = standard_data_dirs());

} // namespace fw
