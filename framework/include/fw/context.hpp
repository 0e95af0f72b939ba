// Everything the framework needs to build the application, made once at start-up.
#pragma once

#include "fw/assets.hpp"
#include "fw/permissions.hpp"
#include "fw/window.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fw {

struct SemanticVersion {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
    std::string text() const;
};

struct ProductInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSpec> windows;
    std::string content_security_policy;
    std::vector<std::string> capabilities;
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
