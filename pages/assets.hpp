// The embedded control-window pages and the window icon, as the build made them.
#pragma once

#include "fw/assets.hpp"
#include "fw/window.hpp"

#include <optional>

namespace nuvek {

// The four pages with their content-security hashes.
fw::AssetTable make_asset_table();
// The 32 x 32 RGBA window icon; none when the build made no usable image.
std::optional<fw::RgbaImage> embedded_window_icon();

} // namespace nuvek
