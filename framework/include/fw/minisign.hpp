// minisign signature verification (Ed25519 through libsodium).
//
// A public key file is two lines: "untrusted comment: ..." and the Base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key. A signature file is four lines: "untrusted comment: ...", the Base64 of
// the algorithm ("Ed": the signature covers the bytes themselves; "ED": it covers their BLAKE2b-512
// hash), the key id and the 64-byte signature, then "trusted comment: <text>", then the Base64 of the
// 64-byte global signature over signature || text. Lines end in "\n" (a "\r" before it is dropped).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<unsigned char, 32> key{};
};

enum class MinisignAlgorithm { legacy, prehashed };

struct MinisignSignature {
    MinisignAlgorithm algorithm = MinisignAlgorithm::prehashed;
    MinisignKeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// The text of a .pub file.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// The strict Base64 of a whole .pub file's text, the form in which the updater's setting holds it.
std::optional<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view base64_text);

// The text of a .sig file.
std::optional<MinisignSignature> parse_minisign_signature(std::string_view file_text);

enum class MinisignVerdict {
    valid,
    malformed_signature,  // the signature text does not parse
    key_id_mismatch,      // signed by another key (by its id)
    bad_signature,        // the bytes are not what was signed, or another key with the same id
    bad_global_signature, // the trusted comment was altered
    legacy_too_large,     // a legacy signature on a message longer than the caller will hold
};

// Checks the signature of `message` against `key`; only `valid` means the bytes may be trusted.
MinisignVerdict minisign_verify(const MinisignPublicKey& key, std::string_view message,
                                const MinisignSignature& signature);
MinisignVerdict minisign_verify(const MinisignPublicKey& key, std::string_view message,
                                std::string_view signature_file_text);

// The same check on a message read in pieces, for messages too large to hold (update packages):
// `next_piece` gives the next piece, and nothing at the end. A prehashed signature covers the hash
// of the bytes, taken as they come; a legacy one covers the bytes themselves, which are collected
// up to `legacy_limit` bytes, and a longer message under it is refused.
MinisignVerdict minisign_verify_pieces(const MinisignPublicKey& key, const MinisignSignature& signature,
                                       const std::function<std::optional<std::string_view>()>& next_piece,
                                       std::size_t legacy_limit);

const char* to_string(MinisignVerdict verdict);

} // namespace fw
