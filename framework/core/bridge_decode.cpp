#include "bridge_decode.hpp"

namespace fw {

namespace {

constexpr std::size_t max_message_bytes = 64u * 1024u * 1024u;

// Compares in time independent of where the texts differ.
bool same_key(const std::string& a, const std::string& b) {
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
    nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
    message.clear();
    message.shrink_to_fit();
    if (!parsed.is_object() || !parsed.contains("key") || !parsed["key"].is_string() ||
        !parsed.contains("cmd") || !parsed["cmd"].is_string() ||
        (parsed.contains("args") && !parsed["args"].is_object())) {
        return error("malformed bridge message");
    }
    if (!same_key(parsed["key"].get_ref<const std::string&>(), key)) {
        return error("bridge call refused");
    }
    BridgeCall call;
    call.command = parsed["cmd"].get<std::string>();
    call.args = parsed.contains("args") ? std::move(parsed["args"]) : nlohmann::json::object();
    return call;
}

} // namespace fw
