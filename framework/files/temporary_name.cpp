/*
 * Builds and recognises the names of temporary files for a target: a process-wide tag prefix kept
 * behind a mutex, then 16 hex digits from the SHA-256 of the target's file name, then six
 * characters from a 62-letter alphabet. random_temporary_name and is_temporary_name_of both take
 * their prefix from temporary_prefix, so a name is recognised only while the tag in force matches
 * the tag used when the name was made.
 */
#include "temporary_name.hpp"

#include "fw/atomic_file.hpp"
#include "fw/base64.hpp"

#include <algorithm>
#include <mutex>

namespace fw {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(alphabet.size() == 62);
constexpr std::size_t random_length = 6;

// Checks against the same alphabet the names are drawn from, so the six-character tail of every
// name made here passes.
bool is_alphanumeric(char c) {
    return alphabet.find(c) != std::string_view::npos;
}

// ".tmp-<tag>-"; read by writers on any thread.
struct TagPrefix {
    std::mutex mutex;
    // Until set_temporary_file_tag is called, the tag part is empty.
    std::string text = ".tmp--";
};

TagPrefix& tag_prefix() {
    // A function-local static, so it is built on first use and needs no ordering against other
    // globals.
    static TagPrefix prefix;
    return prefix;
}

std::string tagged_prefix() {
    TagPrefix& prefix = tag_prefix();
    std::lock_guard<std::mutex> guard(prefix.mutex);
    return prefix.text;
}

} // namespace

void set_temporary_file_tag(std::string tag) {
    TagPrefix& prefix = tag_prefix();
    std::lock_guard<std::mutex> guard(prefix.mutex);
    prefix.text = ".tmp-" + tag + "-";
}

namespace detail {

std::string temporary_prefix(const std::filesystem::path& target) {
    const Sha256Digest digest = sha256(target.filename().native());
    // The first 8 bytes of the digest: 16 hex digits.
    return tagged_prefix() + hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 8)) +
           '-';
}

std::string random_temporary_name(const std::filesystem::path& target) {
    std::string name = temporary_prefix(target);
    const std::size_t length = name.size() + random_length;
    // Drawn uniformly: bytes of 248 or more are dropped, since 248 = 4 * 62.
    while (name.size() < length) {
        // Each round takes eight bytes and keeps those under 248, about 31 in 32 of them, so one
        // round usually gives all six characters; a kept byte of 70 gives alphabet[8], since 70 %
        // 62 = 8.
        for (const char b : random_bytes(8)) {
            const auto v = static_cast<unsigned char>(b);
            if (v < 248 && name.size() < length) {
                name += alphabet[v % 62];
            }
        }
    }
    return name;
}

bool is_temporary_name_of(const std::filesystem::path& target, std::string_view name) {
    const std::string prefix = temporary_prefix(target);
    // The length test runs first, so a name too short or too long is rejected before any
    // characters are compared.
    return name.size() == prefix.size() + random_length && name.starts_with(prefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       is_alphanumeric);
}

} // namespace detail
} // namespace fw
