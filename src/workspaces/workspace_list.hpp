// The list of open workspace windows for the control window.
#pragma once

#include "fw/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>

namespace nuvek {

struct WorkspaceEntry {
    std::string slug;
    std::string title;
    std::string state; // "needs-attention", "sign-in" or "desktop"
};

nlohmann::ordered_json to_json(const WorkspaceEntry& entry);

// None for windows that are not workspace windows. `url` is the window's current address as read.
std::optional<WorkspaceEntry> workspace_entry(const std::set<std::string>& failed, const std::string& label,
                                              const fw::Result<std::string>& url);

} // namespace nuvek
