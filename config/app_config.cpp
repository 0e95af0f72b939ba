#include "app_config.hpp"

#include "capabilities.hpp"

#include "fw/fatal.hpp"

#include <string>

namespace nuvek {

namespace {

std::string service_origin_text() {
    return std::string("https://") + NUVEK_SERVICE_HOST;
}

fw::SemanticVersion parse_version(const std::string& text) {
    fw::SemanticVersion v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t end = text.find('.', at);
        std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos ||
            (piece.size() > 1 && piece[0] == '0')) {
            fw::fatal("the product version does not parse: " + text);
        }
        *parts[i] = static_cast<unsigned>(std::stoul(piece));
        if (i < 2 && end == std::string::npos) {
            fw::fatal("the product version does not parse: " + text);
        }
        at = end + 1;
        if (i == 2 && end != std::string::npos) {
            fw::fatal("the product version does not parse: " + text);
        }
    }
    return v;
}

} // namespace

std::string content_security_policy() {
    // The bridge is a script message handler reached through no URL, so connect-src names only
    // the service origin.
    const std::pair<const char*, std::string> directives[] = {
        {"default-src", "'self'"},
        {"script-src", "'self'"},
        {"style-src", "'self'"},
        {"img-src", "'self' data:"},
        {"connect-src", service_origin_text()},
        {"object-src", "'none'"},
        {"base-uri", "'none'"},
        {"frame-src", "'none'"},
    };
    std::string policy;
    for (const auto& [name, sources] : directives) {
        if (!policy.empty()) {
            policy += "; ";
        }
        policy += std::string(name) + " " + sources;
    }
    return policy;
}

fw::WindowSpec controls_window_spec() {
    fw::WindowSpec spec;
    spec.label = "controls";
    spec.url = "index.html";
    spec.title = "NUVEK";
    spec.width = 820;
    spec.height = 640;
    spec.min_width = 640;
    spec.min_height = 520;
    spec.center = true;
    spec.additional_browser_args = software_browser_args;
    return spec;
}

nlohmann::ordered_json updater_settings() {
    nlohmann::ordered_json updater;
    updater["endpoints"] = {service_origin_text() +
                            "/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}"};
    updater["pubkey"] = NUVEK_UPDATER_PUBKEY;
    updater["requireSignedVersion"] = true;
    nlohmann::ordered_json windows;
    windows["installMode"] = "passive";
    updater["windows"] = windows;
    return updater;
}

fw::ProductInfo product_info() {
    fw::ProductInfo product;
    product.name = product_name;
    product.version = parse_version(product_version);
    product.authors = "ZEM Corporation";
    product.description = "NUVEK OS Desktop";
    product.package_name = "nuvek-desktop";
    return product;
}

fw::Context build_app_context(fw::AssetTable assets) {
    fw::Context context;
    context.config.product_name = product_name;
    context.config.version = product_version;
    context.config.identifier = app_identifier;
    context.config.windows.push_back(controls_window_spec());
    context.config.content_security_policy = content_security_policy();
    context.config.capabilities = {"local-controls", "hosted-workspace"};
    context.config.plugins["updater"] = updater_settings();
    context.assets = std::move(assets);
    context.product = product_info();
    context.manifests = build_manifests();
    context.grants = build_grants(context.manifests);
    return context;
}

} // namespace nuvek
