// Decoding a page's bridge message: size, key and shape are checked before anything else.
#pragma once

#include "fw/result.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace fw {

// A page message that passed the bridge's decoding and key check.
struct BridgeCall {
    std::string command;
    nlohmann::json args;
    std::string sender_url; // the address of the document that sent it, as the bridge's world saw it
};

// A message is "<key>\n<sender URL>\n<call JSON>", the JSON an object {cmd, args?}. Messages over
// 64 MiB are refused before they are parsed, and unkeyed ones before their call is parsed. The texts
// of the call are moved into it, never copied: a document handed over for saving is held once.
Result<BridgeCall> decode_bridge_message(std::string_view message, const std::string& key);

} // namespace fw
