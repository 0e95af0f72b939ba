// Decoding a page's bridge message: size, shape and key are checked before anything else.
#pragma once

#include "fw/result.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace fw {

// A page message that passed the bridge's decoding and key check.
struct BridgeCall {
    std::string command;
    nlohmann::json args;
};

// Messages over 64 MiB are refused before they are parsed. The texts of the message are moved into
// the call, never copied: a document handed over for saving is held once.
Result<BridgeCall> decode_bridge_message(std::string_view message, const std::string& key);

} // namespace fw
