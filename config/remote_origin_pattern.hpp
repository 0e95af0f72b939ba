// The URL pattern that recognises the pages of the hosted service for the remote command grants.
#pragma once

#include <fw/result.hpp>
#include <fw/url.hpp>
#include <fw/url_pattern.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace nuvek {

class RemoteOriginPattern {
public:
    RemoteOriginPattern(std::shared_ptr<const fw::UrlPattern> pattern, std::string source)
        : pattern_(std::move(pattern)), source_(std::move(source)) {}

    const fw::UrlPattern& pattern() const { return *pattern_; }
    // The text the pattern was built from.
    const std::string& source() const { return source_; }

    bool test(const fw::Url& url) const { return pattern_->test(url); }
    // A page URL that does not parse matches nothing.
    bool matches(std::string_view url) const;

private:
    std::shared_ptr<const fw::UrlPattern> pattern_;
    std::string source_;
};

// The pattern of the service origin: https, the service host, the default port, any path, query and
// fragment, any user information.
fw::Result<RemoteOriginPattern> parse_remote_origin_pattern();

// The same construction from any origin text (the service origin in the product).
fw::Result<RemoteOriginPattern> parse_origin_pattern(std::string_view origin);

} // namespace nuvek
