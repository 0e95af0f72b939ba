#include "page_scripts.hpp"

namespace fw {

std::string page_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string channel_delivery_script(std::uint64_t channel, std::string_view payload) {
    return "window.__NUVEK_DELIVER__&&window.__NUVEK_DELIVER__(" + std::to_string(channel) + "," +
           std::string(payload) + ");";
}

std::string dom_event_script(std::string_view name, const std::optional<nlohmann::ordered_json>& detail) {
    const std::string quoted = page_json(std::string(name));
    if (!detail) {
        return "window.dispatchEvent(new Event(" + quoted + "));";
    }
    return "window.dispatchEvent(new CustomEvent(" + quoted + ",{detail:" + page_json(*detail) + "}));";
}

} // namespace fw
