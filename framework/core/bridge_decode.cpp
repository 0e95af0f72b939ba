#include "bridge_decode.hpp"

#include <string_view>

namespace fw {

namespace {

constexpr std::size_t max_message_bytes = 64u * 1024u * 1024u;

// Compares in time independent of where the texts differ.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

} // namespace

Result<BridgeCall> decode_bridge_message(std::string message, const std::string& key) {
    if (message.size() > max_message_bytes) {
        return error("bridge message too large");
    }
    const std::string_view text(message);
    const std::size_t key_end = text.find('\n');
    if (key_end == std::string_view::npos || !same_key(text.substr(0, key_end), key)) {
        return error("bridge call refused");
    }
    const std::size_t url_end = text.find('\n', key_end + 1);
    if (url_end == std::string_view::npos || url_end == key_end + 1) {
        return error("malformed bridge message");
    }
    BridgeCall call;
    call.sender_url = std::string(text.substr(key_end + 1, url_end - key_end - 1));
    nlohmann::json parsed = nlohmann::json::parse(text.substr(url_end + 1), nullptr, false);
    message.clear();
    message.shrink_to_fit();
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string() ||
        (parsed.contains("args") && !parsed["args"].is_object())) {
        return error("malformed bridge message");
    }
    call.command = parsed["cmd"].get<std::string>();
    call.args = parsed.contains("args") ? std::move(parsed["args"]) : nlohmann::json::object();
    return call;
}

} // namespace fw
