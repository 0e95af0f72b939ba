/*
 * Compiles a URL pattern into eight components (protocol, username, password, hostname, port,
 * pathname, search and hash) and matches URLs against them. parse turns a constructor string into
 * an init and hands it to create. create fills any missing component with "*", blanks a default
 * port, then compiles each component with its own canonicalising callback and options, stopping at
 * the first error. Each exec overload reduces its input to eight strings in the same order, and
 * match tests them one by one, giving up on the first mismatch. The accessors return each
 * component's pattern string.
 */
#include <fw/url_pattern.hpp>

#include "pattern_canonicalize.hpp"
#include "pattern_component.hpp"

namespace fw {

using namespace pattern_detail;

// The index order is shared with member(), the result array in match and the value arrays in exec.
struct UrlPattern::Compiled {
    // protocol, username, password, hostname, port, pathname, search, hash
    Component components[8];
};

namespace {

bool hostname_is_ipv6(std::string_view s) {
    if (s.size() < 2) {
        return false;
    }
    // "[::1]" counts, and so does a bracket after a leading '{' or '\', as in "{[".
    return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

// `i` must be in 0..7.
std::optional<std::string>* member(UrlPatternInit& init, int i) {
    std::optional<std::string>* members[8] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                              &init.port,     &init.pathname, &init.search,   &init.hash};
    return members[i];
}

} // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view pattern, std::optional<std::string_view> base_url,
                                     UrlPatternOptions options) {
    auto init = parse_constructor_string(pattern);
    if (!init) {
        return error(init.error());
    }
    // A pattern without a protocol is relative and so needs a base URL.
    if (!base_url && !init->protocol) {
        return error("A relative URL pattern needs a base URL.");
    }
    if (base_url) {
        init->base_url = std::string(*base_url);
    }
    return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
    auto processed = process_init(init, InitType::pattern, UrlPatternInit{});
    if (!processed) {
        return error(processed.error());
    }
    UrlPatternInit& p = *processed;
    // Missing components match anything.
    for (int i = 0; i < 8; ++i) {
        if (!member(p, i)->has_value()) {
            *member(p, i) = "*";
        }
    }
    // The port is cleared only when the protocol is literally a special scheme and the port is its
    // default: "https" with "443" gives "". A protocol pattern such as "http{s}?" keeps its port.
    if (is_special_scheme(*p.protocol)) {
        auto def = default_port(*p.protocol);
        if (def && *p.port == std::to_string(*def)) {
            p.port = "";
        }
    }
    auto compiled = std::make_shared<Compiled>();
    Component* c = compiled->components;
    auto compile = [](Component& out, const std::string& input, const EncodingCallback& encode,
                      const PatternOptions& opts) -> Status {
        auto r = compile_component(input, encode, opts);
        if (!r) {
            return error(r.error());
        }
        out = std::move(r.value());
        return {};
    };
    const EncodingCallback hostname = [](std::string_view v) {
        return canonicalize_hostname(v, std::nullopt);
    };
    const EncodingCallback port = [](std::string_view v) { return canonicalize_port(v, std::nullopt); };
    // The ignore_case option reaches only pathname, search and hash; protocol through port always
    // compile with default_options().
    PatternOptions with_case = default_options();
    with_case.ignore_case = options.ignore_case;
    PatternOptions path_options = pathname_options();
    path_options.ignore_case = options.ignore_case;
    // Each compile runs only if the ones before it succeeded.
    Status status = compile(c[0], *p.protocol, canonicalize_protocol, default_options());
    if (status) {
        status = compile(c[1], *p.username, canonicalize_username, default_options());
    }
    if (status) {
        status = compile(c[2], *p.password, canonicalize_password, default_options());
    }
    if (status) {
        status = hostname_is_ipv6(*p.hostname)
                     ? compile(c[3], *p.hostname, canonicalize_ipv6_hostname, hostname_options())
                     : compile(c[3], *p.hostname, hostname, hostname_options());
    }
    if (status) {
        status = compile(c[4], *p.port, port, default_options());
    }
    if (status) {
        // Pathname options depend on whether the compiled protocol can match a special scheme.
        status = matches_special_scheme(c[0])
                     ? compile(c[5], *p.pathname, canonicalize_pathname, path_options)
                     : compile(c[5], *p.pathname, canonicalize_opaque_pathname, with_case);
    }
    if (status) {
        status = compile(c[6], *p.search, canonicalize_search, with_case);
    }
    if (status) {
        status = compile(c[7], *p.hash, canonicalize_hash, with_case);
    }
    if (!status) {
        return error(status.error());
    }
    return UrlPattern(std::move(compiled));
}

// All eight components must match. Each captured group is paired with the group name at the same
// index.
std::optional<UrlPatternResult> UrlPattern::match(const std::string (&values)[8]) const {
    UrlPatternResult result;
    UrlPatternComponentResult* out[8] = {&result.protocol, &result.username, &result.password,
                                         &result.hostname, &result.port,     &result.pathname,
                                         &result.search,   &result.hash};
    for (int i = 0; i < 8; ++i) {
        const Component& component = compiled_->components[i];
        auto groups = exec_component(component, values[i]);
        if (!groups) {
            return std::nullopt;
        }
        out[i]->input = values[i];
        for (std::size_t g = 0; g < groups->size(); ++g) {
            out[i]->groups.emplace_back(component.group_names[g], std::move((*groups)[g]));
        }
    }
    return result;
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
    // An absent host, port, query or fragment becomes "", so it can still match an empty pattern
    // part.
    const std::string values[8] = {
        std::string(url.scheme()),
        std::string(url.username()),
        std::string(url.password()),
        std::string(url.host().value_or("")),
        url.port() ? std::to_string(*url.port()) : std::string(),
        std::string(url.path()),
        std::string(url.query().value_or("")),
        std::string(url.fragment().value_or("")),
    };
    return match(values);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
    // An unparsable URL is reported as no match, not as an error.
    std::optional<Url> url = base_url ? Url::parse(input, *base_url) : Url::parse(input);
    if (!url) {
        return std::nullopt;
    }
    return exec(*url);
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    // A base of empty strings is passed to process_init, and any component still unset afterwards
    // is matched as "".
    UrlPatternInit empty;
    for (int i = 0; i < 8; ++i) {
        *member(empty, i) = "";
    }
    auto applied = process_init(input, InitType::url, empty);
    if (!applied) {
        return std::nullopt;
    }
    std::string values[8];
    for (int i = 0; i < 8; ++i) {
        values[i] = member(*applied, i)->value_or("");
    }
    return match(values);
}

const std::string& UrlPattern::protocol() const {
    return compiled_->components[0].pattern_string;
}
const std::string& UrlPattern::username() const {
    return compiled_->components[1].pattern_string;
}
const std::string& UrlPattern::password() const {
    return compiled_->components[2].pattern_string;
}
const std::string& UrlPattern::hostname() const {
    return compiled_->components[3].pattern_string;
}
const std::string& UrlPattern::port() const {
    return compiled_->components[4].pattern_string;
}
const std::string& UrlPattern::pathname() const {
    return compiled_->components[5].pattern_string;
}
const std::string& UrlPattern::search() const {
    return compiled_->components[6].pattern_string;
}
const std::string& UrlPattern::hash() const {
    return compiled_->components[7].pattern_string;
}

// True when any of the eight components has a regexp group.
bool UrlPattern::has_regexp_groups() const {
    for (const Component& c : compiled_->components) {
        if (c.has_regexp_groups) {
            return true;
        }
    }
    return false;
}

} // namespace fw
