// The scripts the framework runs in a window's page to hand it something: a page event for a
// channel of the glue, and a DOM event on `window`. Internal to the framework.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Compact JSON as pages get it; text that is not UTF-8 is replaced, never refused.
std::string page_json(const nlohmann::ordered_json& value);

// Dispatches `name` on `window`: a CustomEvent whose detail is `detail`, or a plain Event without one.
std::string dom_event_script(std::string_view name, const std::optional<nlohmann::ordered_json>& detail);
// The same dispatch queued as a task of the page's own: the script returns before any listener runs.
std::string queued_dom_event_script(std::string_view name,
                                    const std::optional<nlohmann::ordered_json>& detail);

} // namespace fw
