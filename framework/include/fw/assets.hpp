// The embedded pages: Brotli-compressed at build time, decompressed on lookup.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fw {

struct CspHashes {
    std::vector<std::string> global_scripts;                        // "'sha256-…'" sources
    std::map<std::string, std::vector<std::string>> inline_scripts; // per page path
};

struct EmbeddedAsset {
    std::string compressed; // one complete Brotli stream
    std::string content_type;
};

class AssetTable {
public:
    AssetTable() = default;
    AssetTable(std::map<std::string, EmbeddedAsset> entries, CspHashes hashes)
        : entries_(std::move(entries)), hashes_(std::move(hashes)) {}

    // The decompressed bytes of `path` ("/index.html"), or none for any other path.
    std::optional<std::string> get(const std::string& path) const;
    std::optional<std::string> content_type(const std::string& path) const;
    std::vector<std::string> paths() const;
    const CspHashes& csp_hashes() const { return hashes_; }

private:
    std::map<std::string, EmbeddedAsset> entries_;
    CspHashes hashes_;
};

std::optional<std::string> brotli_decompress(const std::string& compressed);

} // namespace fw
