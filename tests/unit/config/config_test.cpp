// The compiled-in configuration and the embedded pages as the build made them.
#include "app_config.hpp"
#include "assets.hpp"

#include "fw/base64.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Reads raw bytes relative to the source tree; a missing file yields an empty string, so the
// comparisons fail instead of throwing.
std::string source_file(const std::string& relative) {
    std::ifstream in(std::string(NUVEK_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lookups are exact: no root fallback, no case folding, no path without its leading slash, and no
// trailing slash.
TEST(AssetTable, HoldsExactlyTheFourPagesAndNothingElse) {
    fw::AssetTable table = nuvek::make_asset_table();
    EXPECT_EQ(table.paths(),
              (std::vector<std::string>{"/desktop.css", "/desktop.js", "/index.html", "/nuvek.svg"}));
    for (const char* missing :
         {"/", "/index.htm", "/other.js", "index.html", "/INDEX.HTML", "/desktop.js/"}) {
        EXPECT_FALSE(table.get(missing).has_value()) << missing;
    }
}

TEST(AssetTable, DecompressesToTheSourceBytes) {
    fw::AssetTable table = nuvek::make_asset_table();
    // The page's three version lines are filled in from the project's version.
    std::string page = source_file("pages/index.html");
    // The search restarts from the beginning each time and stops once no placeholder remains.
    for (std::size_t at; (at = page.find("@NUVEK_VERSION@")) != std::string::npos;) {
        page.replace(at, std::strlen("@NUVEK_VERSION@"), nuvek::product_version);
    }
    EXPECT_EQ(table.get("/index.html"), page);
    auto served = table.get("/index.html").value_or("");
    std::size_t lines = 0;
    // Advancing one past each hit counts the occurrences; three hits, one per placeholder, show
    // the served version is 4.18.0.
    for (std::size_t at = 0; (at = served.find(">Version 4.18.0<", at)) != std::string::npos; ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(table.get("/desktop.css"), source_file("pages/desktop.css"));
    EXPECT_EQ(table.get("/nuvek.svg"), source_file("pages/nuvek.svg"));
    // desktop.js carries the configured service origin; the default build serves it unchanged.
    EXPECT_EQ(table.get("/desktop.js"), source_file("pages/desktop.js"));
}

TEST(AssetTable, TheScriptHashIsTheSha256OfTheServedScript) {
    fw::AssetTable table = nuvek::make_asset_table();
    const auto& hashes = table.csp_hashes();
    ASSERT_EQ(hashes.global_scripts.size(), 1u);
    auto served = table.get("/desktop.js");
    ASSERT_TRUE(served);
    auto digest = fw::sha256(*served);
    std::string expected =
        "'sha256-" +
        fw::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
        "'";
    EXPECT_EQ(hashes.global_scripts[0], expected);
    // The quote and "sha256-" add 8 characters, the Base64 of a 32-byte digest adds 44, and the
    // closing quote adds 1, for 53 in all.
    EXPECT_EQ(hashes.global_scripts[0].size(), 53u);
    ASSERT_EQ(hashes.inline_scripts.count("/index.html"), 1u);
    // index.html has an entry, but it is empty because the page has no inline scripts.
    EXPECT_TRUE(hashes.inline_scripts.at("/index.html").empty());
}

TEST(BrotliDecompress, RefusesBytesThatAreNoCompleteStream) {
    // Both garbage and empty input are refused instead of decoding to an empty page.
    EXPECT_FALSE(fw::brotli_decompress("not brotli at all").has_value());
    EXPECT_FALSE(fw::brotli_decompress("").has_value());
}

TEST(AppContext, CarriesTheFixedValues) {
    fw::Context context = nuvek::build_app_context(nuvek::make_asset_table());
    EXPECT_EQ(context.config.product_name, "NUVEK");
    EXPECT_EQ(context.config.version, "4.18.0");
    EXPECT_EQ(context.config.identifier, "space.zemcorp.nuvek");
    EXPECT_EQ(context.product.version.to_string(), "4.18.0");
    EXPECT_EQ(context.product.version.major, 4u);
    EXPECT_EQ(context.product.version.minor, 18u);
    EXPECT_EQ(context.product.authors, "ZEM Corporation");
    EXPECT_EQ(context.product.description, "NUVEK OS Desktop");
    EXPECT_EQ(context.product.package_name, "nuvek-desktop");
    EXPECT_EQ(context.config.capabilities, (std::vector<std::string>{"local-controls", "hosted-workspace"}));

    ASSERT_EQ(context.config.windows.size(), 1u);
    const fw::WindowSpec& w = context.config.windows[0];
    EXPECT_EQ(w.label, "controls");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "NUVEK");
    EXPECT_EQ(w.width, 820);
    EXPECT_EQ(w.height, 640);
    EXPECT_EQ(w.min_width, 640);
    EXPECT_EQ(w.min_height, 520);
    EXPECT_TRUE(w.center);
    EXPECT_EQ(w.additional_browser_args,
              "--disable-gpu --disable-gpu-compositing --disable-features=msWebOOUI,msPdfOOUI");
    // The length pins the exact flag text, so stray whitespace fails the test.
    EXPECT_EQ(w.additional_browser_args.size(), 78u);

    const std::string origin = std::string("https://") + NUVEK_SERVICE_HOST;
    // Network access from pages is limited to the service origin built from NUVEK_SERVICE_HOST;
    // everything else is restricted to the app itself or turned off.
    EXPECT_EQ(context.config.content_security_policy,
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src " +
                  origin + "; object-src 'none'; base-uri 'none'; frame-src 'none'");

    const auto& updater = context.config.plugins.at("updater");
    std::vector<std::string> members;
    // Iterating the ordered_json checks the exact member set in its stored order.
    for (auto it = updater.begin(); it != updater.end(); ++it) {
        members.push_back(it.key());
    }
    EXPECT_EQ(members, (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));
    EXPECT_EQ(updater["endpoints"][0],
              origin + "/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}");
    // Only the key's length is pinned, at 152 characters.
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
    EXPECT_EQ(updater["requireSignedVersion"], true);
    EXPECT_EQ(updater["windows"], (nlohmann::ordered_json{{"installMode", "passive"}}));
}

} // namespace
