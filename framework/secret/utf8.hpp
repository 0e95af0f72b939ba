#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace fw::secret_detail {

// The number of UTF-16 code units of `text`, or nothing when it is not well-formed UTF-8
// (overlong forms, surrogates and values past U+10FFFF included). U+0000 counts as a character.
std::optional<std::size_t> utf16_length(std::string_view text);

} // namespace fw::secret_detail
