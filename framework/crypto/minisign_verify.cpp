/*
 * Checks minisign signatures using libsodium's Ed25519 in up to three steps. First the signature's
 * key id must match the key's. Then the signature is checked over either the raw message (legacy)
 * or its 64-byte BLAKE2b hash. Last, the global signature is checked over the signature followed
 * by the trusted comment. minisign_verify_pieces takes the message from a callback piece by piece:
 * it hashes the pieces as they arrive, or, for legacy, gathers them up to a limit and hands over
 * to minisign_verify. The text overload parses the signature file first, and every entry that
 * reaches libsodium calls ensure_sodium before doing so.
 */
#include "fw/minisign.hpp"

#include "sodium_ready.hpp"

#include <sodium.h>

#include <string>
#include <vector>

namespace fw {
namespace {

// True only when libsodium reports 0; any other return means the signature does not verify.
bool ed25519_valid(const std::array<unsigned char, 64>& sig, const unsigned char* message, std::size_t length,
                   const std::array<unsigned char, 32>& key) {
    return crypto_sign_verify_detached(sig.data(), message, length, key.data()) == 0;
}

// The trusted comment is bound to the signature by the global signature over both.
MinisignVerdict global_verdict(const MinisignPublicKey& key, const MinisignSignature& signature) {
    // The signed bytes are the 64 signature bytes followed directly by the trusted comment's
    // bytes. A changed comment therefore fails here even when the message signature holds.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_valid(signature.global_signature, global.data(), global.size(), key.key)) {
        return MinisignVerdict::bad_global_signature;
    }
    return MinisignVerdict::valid;
}

using Hash = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

} // namespace

MinisignVerdict minisign_verify(const MinisignPublicKey& key, std::string_view message,
                                const MinisignSignature& signature) {
    detail::ensure_sodium();
    // Compared before any cryptography, so a signature from another key gets its own verdict
    // rather than bad_signature.
    if (signature.key_id != key.key_id) {
        return MinisignVerdict::key_id_mismatch;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    bool valid = false;
    // A legacy signature covers the message itself. Otherwise it covers an unkeyed BLAKE2b hash of
    // the message, sized crypto_generichash_BYTES_MAX.
    if (signature.algorithm == MinisignAlgorithm::legacy) {
        valid = ed25519_valid(signature.signature, bytes, message.size(), key.key);
    } else {
        Hash hash{};
        crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
        valid = ed25519_valid(signature.signature, hash.data(), hash.size(), key.key);
    }
    // The global signature is checked only after the message signature holds, so a file with both
    // a wrong message and a wrong comment reports bad_signature.
    return valid ? global_verdict(key, signature) : MinisignVerdict::bad_signature;
}

MinisignVerdict minisign_verify_pieces(const MinisignPublicKey& key, const MinisignSignature& signature,
                                       const std::function<std::optional<std::string_view>()>& next_piece,
                                       std::size_t legacy_limit) {
    detail::ensure_sodium();
    if (signature.key_id != key.key_id) {
        return MinisignVerdict::key_id_mismatch;
    }
    // A legacy signature needs the whole message at once, so the pieces are gathered in memory, at
    // most legacy_limit bytes in total.
    if (signature.algorithm == MinisignAlgorithm::legacy) {
        std::string message;
        while (const auto piece = next_piece()) {
            // The piece is compared with the room left rather than with a sum, and message.size()
            // never exceeds legacy_limit, so nothing wraps. With a limit of 10 and 6 bytes held, a
            // 5-byte piece exceeds the 4 left and gives legacy_too_large.
            if (piece->size() > legacy_limit - message.size()) {
                return MinisignVerdict::legacy_too_large;
            }
            message.append(*piece);
        }
        return minisign_verify(key, message, signature);
    }
    crypto_generichash_state state;
    // The output length is the same as in the one-shot crypto_generichash call above, so streaming
    // the pieces yields the same digest without holding the message.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    while (const auto piece = next_piece()) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece->data()),
                                  piece->size());
    }
    Hash hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    const bool valid = ed25519_valid(signature.signature, hash.data(), hash.size(), key.key);
    return valid ? global_verdict(key, signature) : MinisignVerdict::bad_signature;
}

MinisignVerdict minisign_verify(const MinisignPublicKey& key, std::string_view message,
                                std::string_view signature_file_text) {
    // A text that cannot be parsed gives malformed_signature without calling libsodium.
    const auto signature = parse_minisign_signature(signature_file_text);
    if (!signature) {
        return MinisignVerdict::malformed_signature;
    }
    return minisign_verify(key, message, *signature);
}

const char* to_string(MinisignVerdict verdict) {
    switch (verdict) {
    case MinisignVerdict::valid:
        return "valid";
    case MinisignVerdict::malformed_signature:
        return "malformed signature";
    case MinisignVerdict::key_id_mismatch:
        return "signed by another key";
    case MinisignVerdict::bad_signature:
        return "signature does not match";
    case MinisignVerdict::bad_global_signature:
        return "trusted comment does not match";
    case MinisignVerdict::legacy_too_large:
        return "legacy signature on a package too large to check";
    }
    // Reached only for a value that matches none of the enumerators.
    return "unknown";
}

} // namespace fw
