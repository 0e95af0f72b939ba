// The compiled-in application context: identity, the control window, the content security
// policy, the updater settings, product information and the permission model.
#pragma once

#include "fw/app_identity.hpp"
#include "fw/context.hpp"
#include "version.hpp"

#include <string>

namespace nuvek {

inline constexpr const char* product_name = "NUVEK";
inline constexpr const char* app_identifier = "space.zemcorp.nuvek";
// The control window always renders in software; the same text serves workspace windows with
// GPU acceleration off.
inline constexpr const char* software_browser_args =
    "--disable-gpu --disable-gpu-compositing --disable-features=msWebOOUI,msPdfOOUI";
inline constexpr const char* gpu_browser_args = "--disable-features=msWebOOUI,msPdfOOUI";

// The names the framework presents the application under: its pages' scheme and the bridge's names,
// its temporary files, its keyring schema and its log lines. Handed to the builder.
const fw::AppIdentity& app_identity();

std::string content_security_policy();
fw::WindowSpec controls_window_spec();
nlohmann::ordered_json updater_settings();
fw::ProductInfo product_info();

// Built once on the context thread; takes over the asset table.
fw::Context build_app_context(fw::AssetTable assets);

// The embedded PNG icon of the windows; none when it cannot be decoded.
std::optional<fw::RgbaImage> load_default_window_icon();

} // namespace nuvek
