/*
 * Produces JavaScript that dispatches a DOM event on window, with the name and detail written as
 * JSON literals; the queued form wraps the same dispatch in a zero-delay setTimeout.
 */
#include "page_scripts.hpp"

namespace fw {

std::string page_json(const nlohmann::ordered_json& value) {
    // Indent -1 gives compact output, ensure_ascii false keeps non-ASCII text as UTF-8, and
    // replace substitutes invalid bytes instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dom_event_script(std::string_view name, const std::optional<nlohmann::ordered_json>& detail) {
    const std::string quoted = page_json(std::string(name));
    if (!detail) {
        return "window.dispatchEvent(new Event(" + quoted + "));";
    }
    return "window.dispatchEvent(new CustomEvent(" + quoted + ",{detail:" + page_json(*detail) + "}));";
}

std::string queued_dom_event_script(std::string_view name,
                                    const std::optional<nlohmann::ordered_json>& detail) {
    return "setTimeout(function(){" + dom_event_script(name, detail) + "},0);";
}

} // namespace fw
