/*
 * Builds the table the control-window pages are served from: four embedded files keyed by request
 * path, each with its content type, and the content-security hashes that go with them.
 */
#include "assets.hpp"

#include "desktop_css_br.hpp"
#include "desktop_js_br.hpp"
#include "desktop_js_sha256.hpp"
#include "index_html_br.hpp"
#include "nuvek_svg_br.hpp"

namespace nuvek {

fw::AssetTable make_asset_table() {
    std::map<std::string, fw::EmbeddedAsset> entries;
    entries["/index.html"] = {std::string(index_html_br), "text/html; charset=utf-8"};
    entries["/desktop.css"] = {std::string(desktop_css_br), "text/css; charset=utf-8"};
    entries["/desktop.js"] = {std::string(desktop_js_br), "text/javascript; charset=utf-8"};
    entries["/nuvek.svg"] = {std::string(nuvek_svg_br), "image/svg+xml"};
    fw::CspHashes hashes;
    // The script's digest is wrapped as a quoted CSP source expression, and index.html is given an
    // empty inline-script list.
    hashes.global_scripts.push_back("'sha256-" + std::string(desktop_js_sha256) + "'");
    hashes.inline_scripts["/index.html"] = {};
    return fw::AssetTable(std::move(entries), std::move(hashes));
}

} // namespace nuvek
