// Everything the framework needs to build the application, made once at start-up.
#pragma once

#include "fw/assets.hpp"
#include "fw/permissions.hpp"
#include "fw/semver.hpp"
#include "fw/window.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fw {

struct ProductInfo {
    std::string name;
    // A Semver here, whereas AppConfig::version holds its version as plain text.
    Semver version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    // One WindowSpec per window of the configuration, each the kind of spec that
    // Backend::create_window takes.
    std::vector<WindowSpec> windows;
    std::string content_security_policy;
    std::vector<std::string> capabilities;
    // Starts as an empty JSON object, not null; ordered_json keeps its keys in the order they were
    // added.
    nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
};

struct Context {
    AppConfig config;
    AssetTable assets;
    ProductInfo product;
    std::map<std::string, PermissionManifest> manifests;
    GrantMap grants;
};

} // namespace fw
