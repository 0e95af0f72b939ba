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

std::string SemanticVersion::text() const {
    std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) {
        t += "-" + pre_release;
    }
    if (!build.empty()) {
        t += "+" + build;
    }
    return t;
}

} // namespace fw
