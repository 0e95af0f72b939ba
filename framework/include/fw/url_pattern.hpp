// URL patterns as the WHATWG URL Pattern Standard defines them, compiled to PCRE2 expressions.
#pragma once

#include <fw/result.hpp>
#include <fw/url.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

// The dictionary form of a pattern (or of an input to match): absent members are "not given".
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;

    friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

struct UrlPatternComponentResult {
    std::string input;
    // Group name to the matched text; none for a group that took no part in the match.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
public:
    // The constructor-string parser over the lenient tokenizer; the result is not yet processed or
    // compiled, so that callers may adjust its components before `create`.
    static Result<UrlPatternInit> parse_constructor_string(std::string_view input);

    // new URLPattern(string, baseURL, options).
    static Result<UrlPattern> parse(std::string_view pattern,
                                    std::optional<std::string_view> base_url = std::nullopt,
                                    UrlPatternOptions options = {});
    // new URLPattern(init, options).
    static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

    bool test(const Url& url) const { return exec(url).has_value(); }
    std::optional<UrlPatternResult> exec(const Url& url) const;
    // A string input that does not parse, or an init whose processing fails, matches nothing.
    std::optional<UrlPatternResult> exec(std::string_view input,
                                         std::optional<std::string_view> base_url = std::nullopt) const;
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

    // The normalised pattern string of each component.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    bool has_regexp_groups() const;

    struct Compiled;

private:
    explicit UrlPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::optional<UrlPatternResult> match(const std::string (&values)[8]) const;

    std::shared_ptr<const Compiled> compiled_;
};

} // namespace fw
