/*
 * Assembles the product's configuration for the framework. build_app_context fills an fw::Context
 * with the names, the one control window, the content security policy, two capabilities, the
 * updater plugin settings, the assets passed in and the product info, then the manifests and the
 * grants derived from them. content_security_policy joins fixed directives whose connect-src is
 * the service origin; the reference program's scheme handler sends the same text. parse_version
 * hands any product version that fails to parse to fw::fatal instead of returning a value.
 */
#include "app_config.hpp"

#include "capabilities.hpp"
#include "service_url.hpp"

#include "fw/fatal.hpp"
#include "fw/semver.hpp"

#include <string>

namespace nuvek {

namespace {

fw::Semver parse_version(const std::string& text) {
    auto version = fw::parse_semver(text);
    if (!version) {
        fw::fatal("the product version does not parse: " + text);
    }
    // Moves the parsed version out of the optional rather than copying it.
    return *std::move(version);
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
        {"connect-src", std::string(service_origin())},
        {"object-src", "'none'"},
        {"base-uri", "'none'"},
        {"frame-src", "'none'"},
    };
    std::string policy;
    // Joined in array order with "; " between directives and none after the last: "default-src
    // 'self'; script-src 'self'; ...".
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
    // The doubled braces are literal text in the endpoint string.
    updater["endpoints"] = {service_origin() +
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
    // The asset table is moved in, so the caller's copy is left moved-from.
    context.assets = std::move(assets);
    context.product = product_info();
    context.manifests = build_manifests();
    // Built after the manifests because grants are derived from context.manifests; swapping the
    // two lines would pass an empty list.
    context.grants = build_grants(context.manifests);
    return context;
}

} // namespace nuvek
