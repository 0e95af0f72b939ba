// Any bytes a page can send must decode to a call, a kept piece of one, or a refusal, never a
// crash; a call always came with the key it was checked against, in front, and a sender address
// without line breaks. The input is split at NUL bytes into successive messages of one window, so
// that calls in pieces are put together too.
#include "bridge_decode.hpp"
#include "bridge_pieces.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string key = "0123456789abcdef0123456789abcdef";
    const std::string input(reinterpret_cast<const char*>(data), size);
    fw::PieceAssembly pieces(1u << 20);
    for (std::size_t at = 0; at <= input.size();) {
        const std::size_t end = std::min(input.find('\0', at), input.size());
        const std::string_view message = std::string_view(input).substr(at, end - at);
        at = end + 1;
        auto body = fw::bridge_message_body(message, key);
        if (!body) {
            continue;
        }
        if (message.rfind(key + "\n", 0) != 0) {
            std::abort();
        }
        std::string whole;
        if (body->starts_with('*')) {
            auto added = pieces.add(body->substr(1));
            if (!added || !*added) {
                continue;
            }
            whole = std::move(**added);
            *body = whole;
        }
        auto decoded = fw::decode_bridge_call(*body);
        if (decoded && (!decoded->args.is_object() || decoded->sender_url.empty() ||
                        decoded->sender_url.find('\n') != std::string::npos)) {
            std::abort();
        }
    }
    return 0;
}
