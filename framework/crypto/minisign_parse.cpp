/*
 * Parses minisign public key and signature files into fixed-size fields. split_lines checks that
 * each file has an exact number of lines; comment lines are recognised by their prefix and data
 * lines are decoded with the strict Base64 decoder. Any wrong line count, prefix, decoded length
 * or algorithm tag gives nullopt instead of a partial result.
 */
#include "fw/base64.hpp"
#include "fw/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fw {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Exactly `count` lines, the last one optionally without its line end; nothing may follow.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    // Reading stops after count lines; any text left over makes the split fail.
    while (!text.empty() && lines.size() < count) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // A line ending of "\r\n" is accepted as well as "\n".
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
    }
    // With count 2, "a\nb\n" passes because the text is empty after the second line, but
    // "a\nb\n\n" fails on the leftover "\n".
    if (lines.size() != count || !text.empty()) {
        return std::nullopt;
    }
    return lines;
}

template <std::size_t N> void copy_into(std::array<unsigned char, N>& to, std::string_view from) {
    // This copies N bytes without checking; every caller passes a view whose length was checked
    // before.
    std::memcpy(to.data(), from.data(), N);
}

} // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    const auto lines = split_lines(file_text, 2);
    if (!lines || !(*lines)[0].starts_with(untrusted_prefix)) {
        return std::nullopt;
    }
    const auto raw = base64_decode_strict((*lines)[1]);
    // 42 bytes: the two-byte "Ed" tag, an 8-byte key id and the 32-byte key.
    if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0) {
        return std::nullopt;
    }
    MinisignPublicKey key;
    const std::string_view bytes = *raw;
    copy_into(key.key_id, bytes.substr(2, 8));
    copy_into(key.key, bytes.substr(10, 32));
    return key;
}

// The whole key file, both lines, is taken as one Base64 text and decoded before it is parsed.
std::optional<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view base64_text) {
    const auto text = base64_decode_strict(base64_text);
    if (!text) {
        return std::nullopt;
    }
    return parse_minisign_public_key(*text);
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    const auto lines = split_lines(file_text, 4);
    if (!lines || !(*lines)[0].starts_with(untrusted_prefix) || !(*lines)[2].starts_with(trusted_prefix)) {
        return std::nullopt;
    }
    const auto raw = base64_decode_strict((*lines)[1]);
    const auto global = base64_decode_strict((*lines)[3]);
    // The signature line decodes to 74 bytes, a 2-byte tag, 8-byte key id and 64-byte signature;
    // the global signature line decodes to 64 bytes.
    if (!raw || raw->size() != 2 + 8 + 64 || !global || global->size() != 64) {
        return std::nullopt;
    }
    MinisignSignature sig;
    const std::string_view bytes = *raw;
    // The tag "Ed" selects legacy and "ED" prehashed; any other tag rejects the file.
    if (bytes.starts_with("Ed")) {
        sig.algorithm = MinisignAlgorithm::legacy;
    } else if (bytes.starts_with("ED")) {
        sig.algorithm = MinisignAlgorithm::prehashed;
    } else {
        return std::nullopt;
    }
    copy_into(sig.key_id, bytes.substr(2, 8));
    copy_into(sig.signature, bytes.substr(10, 64));
    // Keeps the third line's text after its prefix, without any trailing carriage return.
    sig.trusted_comment = std::string((*lines)[2].substr(trusted_prefix.size()));
    copy_into(sig.global_signature, *global);
    return sig;
}

} // namespace fw
