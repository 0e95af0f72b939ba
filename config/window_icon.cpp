/*
 * Forwards to the embedded asset decoder for the window icon.
 */
#include "app_config.hpp"

#include "assets.hpp"

namespace nuvek {

std::optional<fw::RgbaImage> load_default_window_icon() {
    return embedded_window_icon();
}

} // namespace nuvek
