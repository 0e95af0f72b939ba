/*
 * Builds the page-side scripts by putting the application's identity names and the bridge key into
 * quoted placeholders of embedded JavaScript sources, and builds the call that hands a JSON
 * payload to one glue channel. Both bridge scripts go through fill; each delivery call is guarded
 * so that it does nothing while the page has no delivery function.
 */
#include "app_core.hpp"

#include "bridge_world_js_source.hpp"
#include "glue_js_source.hpp"

#include <initializer_list>
#include <utility>

namespace fw {

namespace {

// Replaces each quoted placeholder ("@NAME@", quotes included) by its value as a JavaScript string.
std::string fill(std::string script,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> names) {
    for (const auto& [placeholder, value] : names) {
        const std::string quoted = "\"" + std::string(placeholder) + "\"";
        // Dumping the value as JSON gives an escaped, quoted JavaScript string, which replaces the
        // placeholder's quotes as well: "@SCRIPT_WORLD@" with value ab becomes "ab".
        const std::string text = nlohmann::json(std::string(value)).dump();
        for (auto at = script.find(quoted); at != std::string::npos;
             at = script.find(quoted, at + text.size())) {
            script.replace(at, quoted.size(), text);
        }
    }
    return script;
}

} // namespace

std::string bridge_glue_script(const AppIdentity& identity) {
    return fill(std::string(glue_js_source), {{"@PAGE_API_GLOBAL@", identity.page_api_global},
                                              {"@PAGE_DELIVERY_GLOBAL@", identity.page_delivery_global},
                                              {"@SCRIPT_WORLD@", identity.script_world}});
}

std::string bridge_world_script(const AppIdentity& identity, const std::string& key) {
    return fill(std::string(bridge_world_js_source), {{"@BRIDGE_KEY@", key},
                                                      {"@MESSAGE_HANDLER@", identity.message_handler},
                                                      {"@SCRIPT_WORLD@", identity.script_world}});
}

std::string page_delivery_prefix(const AppIdentity& identity) {
    const std::string& deliver = identity.page_delivery_global;
    // For a delivery global named g this gives "window.g&&window.g(", so the call runs only when
    // the function exists.
    return "window." + deliver + "&&window." + deliver + "(";
}

std::string page_delivery_script(const AppIdentity& identity, std::uint64_t channel,
                                 std::string_view payload_json) {
    // Channel 7 with payload {"a":1} gives the prefix followed by 7,{"a":1}); and the payload must
    // already be JSON text, since it is inserted unchanged.
    return page_delivery_prefix(identity) + std::to_string(channel) + "," + std::string(payload_json) + ");";
}

} // namespace fw
