/*
 * Serves embedded assets kept brotli-compressed with their content type. Lookups return plain
 * bytes, or nothing when the path is absent or its stream does not decode cleanly.
 */
#include "fw/assets.hpp"

#include <brotli/decode.h>

namespace fw {

std::optional<std::string> brotli_decompress(const std::string& compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::string out;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t available_in = compressed.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Decodes in 16 KiB steps, appending each step's output before the next. The loop runs only
    // while the decoder filled the buffer and wants more room; success, error or a need for more
    // input ends it.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[16384];
        std::uint8_t* next_out = buffer;
        std::size_t available_out = sizeof buffer;
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // A stream that ends early, or bytes after the end of the stream, is not an asset.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> AssetTable::get(const std::string& path) const {
    auto it = entries_.find(path);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    // Decompresses on every call, with nothing cached, so a damaged entry returns nullopt just
    // like a missing path.
    return brotli_decompress(it->second.compressed);
}

std::optional<std::string> AssetTable::content_type(const std::string& path) const {
    auto it = entries_.find(path);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return it->second.content_type;
}

std::vector<std::string> AssetTable::paths() const {
    std::vector<std::string> out;
    for (const auto& [path, asset] : entries_) {
        out.push_back(path);
    }
    return out;
}

} // namespace fw
