/*
 * Splits a URL pattern string into tokens, reading its UTF-8 bytes one code point at a time.
 * Tokenizer::run picks a branch for each code point. Single characters become tokens directly,
 * while ':' and '(' hand over to name() and regexp(), which scan ahead and emit one token for the
 * whole construct. Each token records the byte offset where it began and the text it covers, and a
 * successful list ends with an end token at the input length. Malformed constructs go through
 * tokenizing_error, which fails the run under the strict policy or adds an invalid_char token
 * under the lenient one.
 */
#include "pattern_tokenizer.hpp"

#include <unicode/uchar.h>

namespace fw::pattern_detail {

// The lead byte picks the length, and continuation bytes are taken without checks; if the input
// ends mid-sequence the result is U+FFFD with length 1. For example, C3 A9 gives ((0xC3 & 0x1F) <<
// 6) | (0xA9 & 0x3F) = 0xE9, with length 2.
char32_t decode_code_point(std::string_view s, std::size_t i, std::size_t& length) {
    auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F);
    };
    if (b < 0x80) {
        length = 1;
        return b;
    }
    if (b < 0xE0 && i + 1 < s.size()) {
        length = 2;
        return (static_cast<char32_t>(b & 0x1F) << 6) | cont(1);
    }
    if (b < 0xF0 && i + 2 < s.size()) {
        length = 3;
        return (static_cast<char32_t>(b & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    }
    if (i + 3 < s.size()) {
        length = 4;
        return (static_cast<char32_t>(b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }
    length = 1;
    return 0xFFFD;
}

// '$' and '_' pass anywhere. Otherwise ICU's ID_Start decides for the first code point, and
// ID_Continue plus ZWNJ and ZWJ decide for the rest.
bool is_valid_name_code_point(char32_t cp, bool first) {
    if (cp == '$' || cp == '_') {
        return true;
    }
    if (first) {
        return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
    }
    return cp == 0x200C || cp == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE);
}

namespace {

class Tokenizer {
public:
    Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    Result<std::vector<Token>> run() {
        // index_ is where the current token starts, and every add moves it past that token. Each
        // branch must therefore add a token or fail, or the loop would never advance.
        while (index_ < input_.size()) {
            seek_and_get_next(index_);
            if (cp_ == '*') {
                add_default(TokenType::asterisk);
            } else if (cp_ == '+' || cp_ == '?') {
                add_default(TokenType::other_modifier);
            } else if (cp_ == '\\') {
                // A backslash as the last character has nothing to escape; in lenient mode it
                // becomes an invalid_char token holding just the backslash.
                if (next_index_ >= input_.size()) {
                    if (!tokenizing_error(next_index_, index_)) {
                        return error(message_);
                    }
                    continue;
                }
                std::size_t escaped_index = next_index_;
                get_next();
                // The value is only the escaped code point, but the token's index is still that of
                // the backslash.
                add_default_length(TokenType::escaped_char, next_index_, escaped_index);
            } else if (cp_ == '{') {
                add_default(TokenType::open);
            } else if (cp_ == '}') {
                add_default(TokenType::close);
            } else if (cp_ == ':') {
                if (!name()) {
                    return error(message_);
                }
            } else if (cp_ == '(') {
                if (!regexp()) {
                    return error(message_);
                }
            } else {
                add_default(TokenType::character);
            }
        }
        add_default_length(TokenType::end, index_, index_);
        return std::move(tokens_);
    }

private:
    void get_next() {
        std::size_t length = 1;
        cp_ = decode_code_point(input_, next_index_, length);
        next_index_ += length;
    }
    void seek_and_get_next(std::size_t index) {
        next_index_ = index;
        get_next();
    }
    void add(TokenType type, std::size_t next_position, std::size_t value_position,
             std::size_t value_length) {
        // The index is always index_, the start of the whole construct, even when the value starts
        // later, as it does for names and regexps.
        tokens_.push_back(Token{type, index_, std::string(input_.substr(value_position, value_length))});
        index_ = next_position;
    }
    void add_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
        add(type, next_position, value_position, next_position - value_position);
    }
    void add_default(TokenType type) { add_default_length(type, next_index_, index_); }

    // False when the policy is strict: the whole tokenizing fails.
    bool tokenizing_error(std::size_t next_position, std::size_t value_position) {
        if (policy_ == TokenizePolicy::strict) {
            message_ = "Invalid pattern syntax at offset " + std::to_string(value_position) + ".";
            return false;
        }
        add_default_length(TokenType::invalid_char, next_position, value_position);
        return true;
    }

    // For ':id/' the scan stops at '/' and emits the name 'id', indexed at the colon. A colon with
    // no name after it is an error that covers only the colon.
    bool name() {
        std::size_t position = next_index_;
        const std::size_t start = position;
        while (position < input_.size()) {
            seek_and_get_next(position);
            if (!is_valid_name_code_point(cp_, position == start)) {
                break;
            }
            position = next_index_;
        }
        if (position <= start) {
            return tokenizing_error(start, index_);
        }
        add_default_length(TokenType::name, position, start);
        return true;
    }

    // Scans to the ')' that balances the opening '(', counting depth. Escapes are skipped in
    // pairs, each nested '(' must be followed by '?', and a non-ASCII code point or a leading '?'
    // fails. For '(\d+)' the value is '\d+'.
    bool regexp() {
        int depth = 1;
        std::size_t position = next_index_;
        const std::size_t start = position;
        bool failed = false;
        while (position < input_.size()) {
            seek_and_get_next(position);
            if (cp_ > 0x7F || (position == start && cp_ == '?')) {
                failed = true;
                break;
            }
            if (cp_ == '\\') {
                if (position == input_.size() - 1) {
                    failed = true;
                    break;
                }
                get_next();
                if (cp_ > 0x7F) {
                    failed = true;
                    break;
                }
                position = next_index_;
                continue;
            }
            if (cp_ == ')') {
                if (--depth == 0) {
                    position = next_index_;
                    break;
                }
            } else if (cp_ == '(') {
                ++depth;
                if (position == input_.size() - 1) {
                    failed = true;
                    break;
                }
                std::size_t temporary = next_index_;
                get_next();
                if (cp_ != '?') {
                    failed = true;
                    break;
                }
                // Rewinds so that the '?' after a nested '(' is scanned again as an ordinary
                // character.
                next_index_ = temporary;
            }
            position = next_index_;
        }
        // Every failure covers index_ up to start, so a lenient invalid_char token holds just the
        // '(' and tokenizing resumes right after it.
        if (failed) {
            return tokenizing_error(start, index_);
        }
        if (depth != 0) {
            return tokenizing_error(start, index_);
        }
        // position is one past the closing ')', so subtracting one drops it; '()' gives length 0
        // and is rejected.
        std::size_t length = position - start - 1;
        if (length == 0) {
            return tokenizing_error(start, index_);
        }
        add(TokenType::regexp, position, start, length);
        return true;
    }

    std::string_view input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t next_index_ = 0;
    char32_t cp_ = 0;
    std::string message_;
};

} // namespace

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

} // namespace fw::pattern_detail
