/*
 * Builds a URL pattern from origin text and tests page URLs against it. parse_origin_pattern
 * parses the text into components, pins a missing port to the default, requires a protocol and
 * widens path, query and fragment to wildcards before compiling; parse_remote_origin_pattern
 * applies this to the service origin.
 */
#include "remote_origin_pattern.hpp"

#include "service_url.hpp"

namespace nuvek {

bool RemoteOriginPattern::matches(std::string_view url) const {
    auto parsed = fw::Url::parse(url);
    return parsed && pattern_->test(*parsed);
}

fw::Result<RemoteOriginPattern> parse_origin_pattern(std::string_view origin) {
    auto init = fw::UrlPattern::parse_constructor_string(origin);
    if (!init) {
        return fw::error(init.error());
    }
    // A hostname without a port admits only the scheme's default port.
    if (init->hostname && !init->port) {
        init->port = "";
    }
    if (!init->protocol) {
        return fw::error("The origin pattern '" + std::string(origin) + "' has no protocol.");
    }
    auto widen = [](std::optional<std::string>& component) {
        if (!component || component->empty()) {
            component = "*";
        }
    };
    widen(init->search);
    widen(init->hash);
    if (init->pathname == "/") {
        init->pathname = "*";
    }
    widen(init->pathname);
    auto pattern = fw::UrlPattern::create(*init);
    if (!pattern) {
        return fw::error(pattern.error());
    }
    return RemoteOriginPattern(std::make_shared<const fw::UrlPattern>(std::move(pattern).value()),
                               std::string(origin));
}

fw::Result<RemoteOriginPattern> parse_remote_origin_pattern() {
    return parse_origin_pattern(service_origin());
}

} // namespace nuvek
