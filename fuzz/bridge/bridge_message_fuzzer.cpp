// Any bytes a page can send must decode to a call or a refusal, never a crash; a call always
// came with the key it was checked against, in front, and a sender address without line breaks.
#include "bridge_decode.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string key = "0123456789abcdef0123456789abcdef";
    std::string message(reinterpret_cast<const char*>(data), size);
    auto decoded = fw::decode_bridge_message(message, key);
    if (decoded && (!decoded->args.is_object() || message.rfind(key + "\n", 0) != 0 ||
                    decoded->sender_url.empty() || decoded->sender_url.find('\n') != std::string::npos)) {
        std::abort();
    }
    return 0;
}
