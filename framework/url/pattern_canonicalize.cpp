/*
 * Canonicalises each URL-pattern component the way the URL parser would store it. Each
 * canonicalize_* function seeds a throwaway Url, runs Parser::run from the state where that
 * component begins, and reads the component back. process_init builds the result in a fixed order.
 * It copies the defaults, fills omitted components from an optional base URL, then replaces each
 * supplied component with its canonical text (or the raw text for patterns). Hostname, port and
 * pathname are canonicalised only after the protocol is settled, because they depend on it. Any
 * failure ends processing and returns one message that names the component and value.
 */
#include "pattern_canonicalize.hpp"

#include "pattern_parser.hpp"
#include "percent_encode.hpp"
#include "url_parser.hpp"

namespace fw::pattern_detail {

using url_detail::Parser;
using url_detail::State;

namespace {

// Builds messages such as "Invalid port 'x' in the URL pattern." that every canonicaliser returns
// on parse failure.
Error invalid(std::string_view what, std::string_view value) {
    return error("Invalid " + std::string(what) + " '" + std::string(value) + "' in the URL pattern.");
}

} // namespace

// Appends "://dummy.test" so the value is parsed as the scheme of a complete URL, and returns the
// scheme the parser recorded. An empty value returns empty without parsing.
Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url dummy;
    std::string input(value);
    input += "://dummy.test";
    // A false result from the parser means the text cannot be a scheme, and the caller sees the
    // original value in the message, not the padded input.
    if (!Parser::run(input, nullptr, dummy, State::none, true)) {
        return invalid("protocol", value);
    }
    return std::string(dummy.scheme());
}

// Cannot fail: the text is percent-encoded into a fresh Url's username and read back, and empty
// input simply yields empty output.
Result<std::string> canonicalize_username(std::string_view value) {
    Url dummy;
    Parser::set_username_encoded(dummy, value);
    return std::string(dummy.username());
}

Result<std::string> canonicalize_password(std::string_view value) {
    Url dummy;
    Parser::set_password_encoded(dummy, value);
    return std::string(dummy.password());
}

Result<std::string> canonicalize_hostname(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) {
        return std::string();
    }
    Url dummy;
    // Without a protocol the host is read as a special URL's host would be.
    Parser::set_scheme(dummy, protocol && !protocol->empty() ? *protocol : std::string_view("https"));
    // The scheme set just above decides how the hostname state treats the host, so the same text
    // can canonicalise differently under different protocols.
    if (!Parser::run(value, nullptr, dummy, State::hostname, true)) {
        return invalid("hostname", value);
    }
    // A successful parse may still leave no host; that case yields the empty string.
    return std::string(dummy.host().value_or(""));
}

// Checks characters only, not IPv6 structure. Hex digits, brackets and colons are kept and
// lowercased, so "[::ABCD]" becomes "[::abcd]", while "[::1%25x]" fails at '%'.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (!url_detail::is_ascii_hex(c) && c != '[' && c != ']' && c != ':') {
            return invalid("IPv6 hostname", value);
        }
        out.push_back(url_detail::ascii_lower(c));
    }
    return out;
}

Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) {
        return std::string();
    }
    Url dummy;
    // The scheme is set only when a protocol is known. The parser may succeed yet leave no port,
    // and then the result is the empty string rather than a number.
    if (protocol) {
        Parser::set_scheme(dummy, *protocol);
    }
    if (!Parser::run(value, nullptr, dummy, State::port, true)) {
        return invalid("port", value);
    }
    auto port = dummy.port();
    return port ? std::to_string(*port) : std::string();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    // A relative value is parsed as if it followed "/-". For example, "foo" runs as "/-foo", and
    // the first two characters are then cut from the resulting path, so the fake segment never
    // reaches the caller.
    const bool leading_slash = value.front() == '/';
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    Url dummy;
    if (!Parser::run(modified, nullptr, dummy, State::path_start, true)) {
        return invalid("pathname", value);
    }
    std::string_view path = dummy.path();
    if (!leading_slash) {
        // The min guards against a path shorter than the two added characters.
        path.remove_prefix(std::min<std::size_t>(2, path.size()));
    }
    return std::string(path);
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url dummy;
    // The Url is given an empty opaque path first, so the opaque-path state has a path to append
    // to.
    Parser::set_empty_opaque_path(dummy);
    if (!Parser::run(value, nullptr, dummy, State::opaque_path, true)) {
        return invalid("pathname", value);
    }
    return std::string(dummy.path());
}

Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url dummy;
    // An empty query is installed first for the query state to write into; an absent query after
    // parsing reads as empty.
    Parser::set_empty_query(dummy);
    if (!Parser::run(value, nullptr, dummy, State::query, true)) {
        return invalid("search", value);
    }
    return std::string(dummy.query().value_or(""));
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url dummy;
    // Mirrors canonicalize_search, using an empty fragment and the fragment state.
    Parser::set_empty_fragment(dummy);
    if (!Parser::run(value, nullptr, dummy, State::fragment, true)) {
        return invalid("hash", value);
    }
    return std::string(dummy.fragment().value_or(""));
}

namespace {

// For pattern inits, base-URL text is escaped so characters such as '*', ':' or '{' stay literal
// in the pattern. For URL inits it is copied unchanged.
std::string process_base_string(std::string_view input, InitType type) {
    return type == InitType::pattern ? escape_pattern_string(input) : std::string(input);
}

// A leading '/' is always absolute. Pattern text may also start with an escaped slash "\/" or a
// group that opens with a slash "{/", which URL text never can.
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) {
        return false;
    }
    if (input[0] == '/') {
        return true;
    }
    if (type == InitType::url || input.size() < 2) {
        return false;
    }
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Applies `canon` for matching inputs; patterns keep their text.
template <typename F> Result<std::string> for_init(std::string_view value, InitType type, F canon) {
    if (type == InitType::pattern) {
        return std::string(value);
    }
    return canon(value);
}

// Stores the canonical value in the slot or copies the error into message. On failure the slot
// keeps its previous value and false is returned.
bool assign(std::optional<std::string>& slot, Result<std::string> r, std::string& message) {
    if (!r) {
        message = r.error();
        return false;
    }
    slot = std::move(r.value());
    return true;
}

} // namespace

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& defaults) {
    // Starting from defaults means components given by neither init nor base keep the caller's
    // defaults. base_url is cleared so the result never carries one.
    UrlPatternInit result = defaults;
    result.base_url.reset();
    std::optional<Url> base;
    if (init.base_url) {
        base = Url::parse(*init.base_url);
        if (!base) {
            return error("Invalid base URL '" + *init.base_url + "'.");
        }
        const bool p = init.protocol.has_value(), h = init.hostname.has_value(), o = init.port.has_value();
        const bool u = init.username.has_value(), w = init.password.has_value();
        const bool pa = init.pathname.has_value(), s = init.search.has_value();
        if (!p) {
            result.protocol = process_base_string(base->scheme(), type);
        }
        // Username and password are inherited only when matching URLs, never when building a
        // pattern.
        if (type != InitType::pattern && !p && !h && !o && !u) {
            result.username = process_base_string(base->username(), type);
        }
        if (type != InitType::pattern && !p && !h && !o && !u && !w) {
            result.password = process_base_string(base->password(), type);
        }
        if (!p && !h) {
            result.hostname = process_base_string(base->host().value_or(""), type);
        }
        if (!p && !h && !o) {
            // The base port is already a number, so it is turned into text without escaping, and
            // an absent port becomes empty.
            result.port = base->port() ? std::to_string(*base->port()) : std::string();
        }
        if (!p && !h && !o && !pa) {
            result.pathname = process_base_string(base->path(), type);
        }
        if (!p && !h && !o && !pa && !s) {
            result.search = process_base_string(base->query().value_or(""), type);
        }
        if (!p && !h && !o && !pa && !s && !init.hash) {
            result.hash = process_base_string(base->fragment().value_or(""), type);
        }
    }
    std::string message;
    if (init.protocol) {
        std::string_view v = *init.protocol;
        // Drops one trailing ':' so "https:" and "https" canonicalise alike.
        if (v.ends_with(':')) {
            v.remove_suffix(1);
        }
        if (!assign(result.protocol, for_init(v, type, canonicalize_protocol), message)) {
            return error(message);
        }
    }
    if (init.username &&
        !assign(result.username, for_init(*init.username, type, canonicalize_username), message)) {
        return error(message);
    }
    if (init.password &&
        !assign(result.password, for_init(*init.password, type, canonicalize_password), message)) {
        return error(message);
    }
    // Holds the protocol as resolved by init, base or defaults. The hostname, port and pathname
    // canonicalisers below all read this one value.
    const std::optional<std::string> protocol = result.protocol;
    if (init.hostname) {
        auto canon = [&](std::string_view v) { return canonicalize_hostname(v, protocol); };
        if (!assign(result.hostname, for_init(*init.hostname, type, canon), message)) {
            return error(message);
        }
    }
    if (init.port) {
        auto canon = [&](std::string_view v) { return canonicalize_port(v, protocol); };
        if (!assign(result.port, for_init(*init.port, type, canon), message)) {
            return error(message);
        }
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname is joined to the directory of a hierarchical base path. For example,
        // base path "/a/b" and pathname "c" give "/a/c". If the base path has no '/', the pathname
        // is used as given.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            std::string base_path = process_base_string(base->path(), type);
            std::size_t slash = base_path.rfind('/');
            if (slash != std::string::npos) {
                pathname = base_path.substr(0, slash + 1) + pathname;
            }
        }
        auto canon = [&](std::string_view v) {
            const std::string proto = protocol.value_or("");
            // An empty or special protocol uses hierarchical path parsing, and any other uses
            // opaque-path parsing. The lambda runs only for URL inits, since for_init returns
            // pattern text untouched.
            return proto.empty() || is_special_scheme(proto) ? canonicalize_pathname(v)
                                                             : canonicalize_opaque_pathname(v);
        };
        if (!assign(result.pathname, for_init(pathname, type, canon), message)) {
            return error(message);
        }
    }
    if (init.search) {
        std::string_view v = *init.search;
        // Drops one leading '?' so "?q=1" and "q=1" give the same search.
        if (v.starts_with('?')) {
            v.remove_prefix(1);
        }
        if (!assign(result.search, for_init(v, type, canonicalize_search), message)) {
            return error(message);
        }
    }
    if (init.hash) {
        std::string_view v = *init.hash;
        // Drops one leading '#', as for search.
        if (v.starts_with('#')) {
            v.remove_prefix(1);
        }
        if (!assign(result.hash, for_init(v, type, canonicalize_hash), message)) {
            return error(message);
        }
    }
    return result;
}

} // namespace fw::pattern_detail
