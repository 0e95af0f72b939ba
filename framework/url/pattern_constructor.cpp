// The constructor-string parser: splits "https://host:port/path?query#hash" pattern text into its
// components without compiling them.
#include "pattern_canonicalize.hpp"
#include "pattern_component.hpp"
#include "pattern_tokenizer.hpp"
#include "percent_encode.hpp"

namespace fw {

using pattern_detail::Token;
using pattern_detail::TokenType;

namespace {

// One state per URL component, plus init (nothing decided yet), authority (text after "//" before
// host or userinfo is known) and done.
enum class ParseState {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done
};

// Scans the constructor-string tokens once and cuts the input text into UrlPatternInit fields.
// Because it only slices the text, component values keep their pattern syntax.
class ConstructorStringParser {
public:
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
        : input_(input), tokens_(std::move(tokens)) {}

    Result<UrlPatternInit> run() {
        while (index_ < tokens_.size()) {
            // increment_ is reset per token. rewind and change_state set it to 0 so the loop
            // resumes exactly at the index they chose.
            increment_ = 1;
            if (tokens_[index_].type == TokenType::end) {
                // Reaching the end still in init means no ':' was found. The text is rescanned
                // from the start as a pathname, or as search or hash if it begins with '?' or '#'.
                // For example, "/a?b" gives pathname "/a" and search "b".
                if (state_ == ParseState::init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(ParseState::hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(ParseState::search, 1);
                    } else {
                        change_state(ParseState::pathname, 0);
                    }
                    index_ += increment_;
                    continue;
                }
                if (state_ == ParseState::authority) {
                    rewind_and_set(ParseState::hostname);
                    index_ += increment_;
                    continue;
                }
                // The done transition stores the text of the component still being read, up to the
                // end token.
                change_state(ParseState::done, 0);
                break;
            }
            // Each '{' raises the depth and is skipped. Tokens inside a group never change state;
            // the matching close token is the first one passed to step again.
            if (tokens_[index_].type == TokenType::open) {
                ++group_depth_;
                index_ += increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (tokens_[index_].type == TokenType::close) {
                    --group_depth_;
                } else {
                    index_ += increment_;
                    continue;
                }
            }
            if (!step()) {
                return error(message_);
            }
            index_ += increment_;
        }
        // A given hostname with no port text gets an explicit empty port instead of staying unset.
        if (result_.hostname && !result_.port) {
            result_.port = "";
        }
        return std::move(result_);
    }

private:
    bool step() {
        switch (state_) {
        case ParseState::init:
            // The first literal ':' marks what came before it as the protocol. Scanning restarts
            // at the component start in protocol state, which meets the same ':' again and ends
            // the protocol there.
            if (is_char(index_, ":")) {
                rewind_and_set(ParseState::protocol);
            }
            break;
        case ParseState::protocol:
            if (is_char(index_, ":")) {
                // A protocol that fails to compile as a pattern ends the whole parse with that
                // compile error.
                if (!compute_special_scheme_flag()) {
                    return false;
                }
                ParseState next = ParseState::pathname;
                std::size_t skip = 1;
                // "://" skips three tokens into authority. A special scheme without slashes still
                // enters authority after skipping only ':'. Anything else is an opaque pathname,
                // so "data:text" gives pathname "text".
                if (is_char(index_ + 1, "/") && is_char(index_ + 2, "/")) {
                    next = ParseState::authority;
                    skip = 3;
                } else if (special_scheme_) {
                    next = ParseState::authority;
                }
                change_state(next, skip);
            }
            break;
        case ParseState::authority:
            // An '@' shows userinfo is present, so the authority is reread from its start as
            // username. '/', '?' or '#' shows there is none.
            if (is_char(index_, "@")) {
                rewind_and_set(ParseState::username);
            } else if (is_char(index_, "/") || is_search_prefix() || is_char(index_, "#")) {
                rewind_and_set(ParseState::hostname);
            }
            break;
        case ParseState::username:
            if (is_char(index_, ":")) {
                change_state(ParseState::password, 1);
            } else if (is_char(index_, "@")) {
                change_state(ParseState::hostname, 1);
            }
            break;
        case ParseState::password:
            if (is_char(index_, "@")) {
                change_state(ParseState::hostname, 1);
            }
            break;
        case ParseState::hostname:
            // Bracket depth keeps the colons of an IPv6 literal such as "[::1]" from being taken
            // as the port separator.
            if (is_char(index_, "[")) {
                ++ipv6_depth_;
            } else if (is_char(index_, "]")) {
                --ipv6_depth_;
            } else if (is_char(index_, ":") && ipv6_depth_ == 0) {
                change_state(ParseState::port, 1);
            } else if (is_char(index_, "/")) {
                // A skip of 0 keeps the '/' as the first character of the pathname.
                change_state(ParseState::pathname, 0);
            } else if (is_search_prefix()) {
                change_state(ParseState::search, 1);
            } else if (is_char(index_, "#")) {
                change_state(ParseState::hash, 1);
            }
            break;
        case ParseState::port:
            if (is_char(index_, "/")) {
                change_state(ParseState::pathname, 0);
            } else if (is_search_prefix()) {
                change_state(ParseState::search, 1);
            } else if (is_char(index_, "#")) {
                change_state(ParseState::hash, 1);
            }
            break;
        case ParseState::pathname:
            if (is_search_prefix()) {
                change_state(ParseState::search, 1);
            } else if (is_char(index_, "#")) {
                change_state(ParseState::hash, 1);
            }
            break;
        case ParseState::search:
            if (is_char(index_, "#")) {
                change_state(ParseState::hash, 1);
            }
            break;
        case ParseState::hash:
        case ParseState::done:
            break;
        }
        return true;
    }

    // Indexes past the end read the last token, so lookahead such as index_ + 2 needs no bounds
    // check.
    const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }

    // A token of the given text that is not pattern syntax.
    bool is_char(std::size_t i, std::string_view value) const {
        const Token& t = safe_token(i);
        return t.value == value && (t.type == TokenType::character || t.type == TokenType::escaped_char ||
                                    t.type == TokenType::invalid_char);
    }

    bool is_search_prefix() const {
        if (is_char(index_, "?")) {
            return true;
        }
        // A '?' token that is not literal is a modifier when it follows a name, regexp, close or
        // asterisk. Otherwise it starts the search, as in "/a?b", or in a string that begins with
        // '?'.
        if (tokens_[index_].value != "?") {
            return false;
        }
        if (index_ == 0) {
            return true;
        }
        TokenType previous = safe_token(index_ - 1).type;
        return previous != TokenType::name && previous != TokenType::regexp && previous != TokenType::close &&
               previous != TokenType::asterisk;
    }

    bool is_hash_prefix() const { return is_char(index_, "#"); }

    // Returns to the first token of the current component without changing state. The zero
    // increment makes the next iteration read that token.
    void rewind() {
        index_ = component_start_;
        increment_ = 0;
    }
    void rewind_and_set(ParseState s) {
        rewind();
        state_ = s;
    }

    // Slices the input between the byte offsets of the component's first token and the current
    // token.
    std::string make_component_string() const {
        std::size_t start = safe_token(component_start_).index;
        std::size_t end = tokens_[index_].index;
        return std::string(input_.substr(start, end - start));
    }

    // init, authority and done have no field, so leaving them stores nothing.
    std::optional<std::string>* slot(ParseState s) {
        switch (s) {
        case ParseState::protocol:
            return &result_.protocol;
        case ParseState::username:
            return &result_.username;
        case ParseState::password:
            return &result_.password;
        case ParseState::hostname:
            return &result_.hostname;
        case ParseState::port:
            return &result_.port;
        case ParseState::pathname:
            return &result_.pathname;
        case ParseState::search:
            return &result_.search;
        case ParseState::hash:
            return &result_.hash;
        default:
            return nullptr;
        }
    }

    // Stores the text of the state being left. Skipped components then get default values, the
    // component start moves past `skip` tokens, and the increment is zeroed.
    void change_state(ParseState next, std::size_t skip) {
        if (auto* s = slot(state_)) {
            *s = make_component_string();
        }
        // No defaults are filled when leaving init or when finishing.
        if (state_ != ParseState::init && next != ParseState::done) {
            const bool before_host = state_ == ParseState::protocol || state_ == ParseState::authority ||
                                     state_ == ParseState::username || state_ == ParseState::password;
            const bool before_path =
                before_host || state_ == ParseState::hostname || state_ == ParseState::port;
            // Jumping from before the host straight to port, path, search or hash still leaves an
            // explicit empty hostname.
            if (before_host &&
                (next == ParseState::port || next == ParseState::pathname || next == ParseState::search ||
                 next == ParseState::hash) &&
                !result_.hostname) {
                result_.hostname = "";
            }
            if (before_path && (next == ParseState::search || next == ParseState::hash) &&
                !result_.pathname) {
                result_.pathname = special_scheme_ ? "/" : "";
            }
            if ((before_path || state_ == ParseState::pathname) && next == ParseState::hash &&
                !result_.search) {
                result_.search = "";
            }
        }
        state_ = next;
        index_ += skip;
        component_start_ = index_;
        increment_ = 0;
    }

    // Compiles the protocol text as a pattern, encoded with canonicalize_protocol, and records
    // whether it can match a special scheme. This flag later chooses authority parsing and the
    // default pathname.
    bool compute_special_scheme_flag() {
        auto component =
            pattern_detail::compile_component(make_component_string(), pattern_detail::canonicalize_protocol,
                                              pattern_detail::default_options());
        if (!component) {
            message_ = component.error();
            return false;
        }
        special_scheme_ = pattern_detail::matches_special_scheme(*component);
        return true;
    }

    std::string_view input_;
    std::vector<Token> tokens_;
    UrlPatternInit result_;
    // Token index where the current component began.
    std::size_t component_start_ = 0;
    std::size_t index_ = 0;
    // Number of tokens the loop advances after the current one; 0 after a rewind or state change.
    std::size_t increment_ = 1;
    int group_depth_ = 0;
    // Nesting of '[' in the hostname state.
    int ipv6_depth_ = 0;
    bool special_scheme_ = false;
    ParseState state_ = ParseState::init;
    std::string message_;
};

} // namespace

Result<UrlPatternInit> UrlPattern::parse_constructor_string(std::string_view input) {
    std::string storage;
    // Invalid UTF-8 is replaced before tokenising, and input is pointed at storage, which lives
    // until the parser has run.
    if (!url_detail::is_valid_utf8(input)) {
        storage = url_detail::utf8_replace_invalid(input);
        input = storage;
    }
    // Lenient tokenising keeps characters that are not valid pattern syntax as invalid_char
    // tokens, which is_char still treats as literal.
    auto tokens = pattern_detail::tokenize(input, pattern_detail::TokenizePolicy::lenient);
    if (!tokens) {
        return error(tokens.error());
    }
    return ConstructorStringParser(input, std::move(tokens.value())).run();
}

} // namespace fw
