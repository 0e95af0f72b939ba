// The embedded control-window pages, as the build made them.
#pragma once

#include "fw/assets.hpp"

namespace nuvek {

// The four pages with their content-security hashes.
fw::AssetTable make_asset_table();
} // namespace nuvek
