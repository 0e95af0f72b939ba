#include "app_core.hpp"

#include "bridge_world_js_source.hpp"
#include "glue_js_source.hpp"

namespace fw {

std::string bridge_glue_script() {
    return std::string(glue_js_source);
}

std::string bridge_world_script(const std::string& key) {
    std::string script(bridge_world_js_source);
    const std::string placeholder = "__NUVEK_BRIDGE_KEY__";
    auto at = script.find(placeholder);
    if (at != std::string::npos) {
        script.replace(at, placeholder.size(), key);
    }
    return script;
}

} // namespace fw
