#include "bridge_pieces.hpp"

#include <algorithm>
#include <charconv>

namespace fw {

namespace {

// A decimal number of at most 9 digits, no sign or leading zero.
std::optional<std::size_t> read_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    std::size_t value = 0;
    auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (failed != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

void PieceAssembly::drop() {
    std::string().swap(text_);
    next_ = 0;
    count_ = 0;
}

Result<std::optional<std::string>> PieceAssembly::add(std::string_view piece) {
    const std::size_t line_end = piece.find('\n');
    const std::size_t slash = piece.substr(0, line_end).find('/');
    const auto index = line_end == std::string_view::npos || slash == std::string_view::npos
                           ? std::nullopt
                           : read_number(piece.substr(0, slash));
    const auto count = index ? read_number(piece.substr(slash + 1, line_end - slash - 1)) : std::nullopt;
    if (!index || !count || *count < 2 || *index >= *count) {
        drop();
        return error("malformed bridge message");
    }
    const std::string_view text = piece.substr(line_end + 1);
    if (*index == 0) {
        drop();
        count_ = *count;
        // Pieces but the last are of one length in the page's characters: for most texts this
        // is the whole call's size, and untouched capacity costs no memory.
        text_.reserve(std::min(max_bytes_, text.size() * count_));
    } else if (*index != next_ || *count != count_) {
        drop();
        return error("malformed bridge message");
    }
    if (text_.size() + text.size() > max_bytes_) {
        drop();
        return error("bridge message too large");
    }
    text_.append(text);
    if (++next_ < count_) {
        return std::optional<std::string>();
    }
    std::string whole = std::move(text_);
    drop();
    return std::optional<std::string>(std::move(whole));
}

} // namespace fw
