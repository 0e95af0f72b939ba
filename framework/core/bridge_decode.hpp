// Decoding a page's bridge message: size, key and shape are checked before anything else.
#pragma once

#include "fw/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace fw {

// A page message that passed the bridge's decoding and key check.
struct BridgeCall {
    std::string command;
    nlohmann::json args;
    std::string sender_url; // the address of the document that sent it, as the bridge's world saw it
};

inline constexpr std::size_t max_bridge_message_bytes = 64u * 1024u * 1024u;

// A message is "<key>\n<body>". Messages over 64 MiB are refused before anything else, and unkeyed
// ones before their body is read. The body is a call, or "*" and a piece of one (bridge_pieces.hpp).
Result<std::string_view> bridge_message_body(std::string_view message, const std::string& key);

// A call is "<sender URL>\n<call JSON>", the JSON an object {cmd, args?}. The texts of the call are
// moved into it, never copied: a document handed over for saving is held once.
Result<BridgeCall> decode_bridge_call(std::string_view body);

} // namespace fw
