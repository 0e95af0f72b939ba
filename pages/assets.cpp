#include "assets.hpp"

#include "desktop_css_br.hpp"
#include "desktop_js_br.hpp"
#include "desktop_js_sha256.hpp"
#include "index_html_br.hpp"
#include "nuvek_svg_br.hpp"
#include "window_icon_rgba.hpp"

namespace nuvek {

fw::AssetTable make_asset_table() {
    std::map<std::string, fw::EmbeddedAsset> entries;
    entries["/index.html"] = {std::string(index_html_br), "text/html; charset=utf-8"};
    entries["/desktop.css"] = {std::string(desktop_css_br), "text/css; charset=utf-8"};
    entries["/desktop.js"] = {std::string(desktop_js_br), "text/javascript; charset=utf-8"};
    entries["/nuvek.svg"] = {std::string(nuvek_svg_br), "image/svg+xml"};
    fw::CspHashes hashes;
    hashes.global_scripts.push_back("'sha256-" + std::string(desktop_js_sha256) + "'");
    hashes.inline_scripts["/index.html"] = {};
    return fw::AssetTable(std::move(entries), std::move(hashes));
}

std::optional<fw::RgbaImage> embedded_window_icon() {
    constexpr int size = 32;
    if (window_icon_rgba.size() != static_cast<std::size_t>(size * size * 4)) {
        return std::nullopt;
    }
    fw::RgbaImage image;
    image.pixels.assign(window_icon_rgba.begin(), window_icon_rgba.end());
    image.width = size;
    image.height = size;
    return image;
}

} // namespace nuvek
