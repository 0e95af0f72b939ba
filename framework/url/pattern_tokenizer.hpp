// The URL Pattern tokenizer.
#pragma once

#include <fw/result.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fw::pattern_detail {

enum class TokenType {
    open,
    close,
    regexp,
    name,
    character,
    escaped_char,
    other_modifier,
    asterisk,
    end,
    invalid_char,
};

struct Token {
    TokenType type = TokenType::end;
    std::size_t index = 0; // byte offset of the token in the (UTF-8) input
    std::string value;
};

enum class TokenizePolicy { strict, lenient };

// Strict tokenizing fails on the first malformed construct; lenient tokenizing turns it into an
// invalid-char token.
Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

// Identifier start / part, as in JavaScript names, for ":name" groups.
bool is_valid_name_code_point(char32_t cp, bool first);

// Decodes the UTF-8 code point at `i` (input must be valid UTF-8); sets `length`.
char32_t decode_code_point(std::string_view s, std::size_t i, std::size_t& length);

} // namespace fw::pattern_detail
