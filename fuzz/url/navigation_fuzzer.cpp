// Judges arbitrary slugs and service paths with the navigation allow-list. The input is
// "<slug>\n<rest of URL>"; the rest is appended to the service origin. Whatever is allowed must be at
// the service origin under a valid slug.
#include "service_url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view slug = input.substr(0, newline);
    const std::string_view rest =
        newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
    auto url = fw::Url::parse(nuvek::service_origin() + std::string(rest));
    if (!url) {
        return 0;
    }
    const bool allowed = nuvek::is_allowed_navigation(slug, *url);
    if (allowed && (!nuvek::is_valid_slug(slug) || !nuvek::is_service_origin(*url))) {
        std::abort();
    }
    if (nuvek::is_org_path(slug, *url) && !nuvek::is_service_origin(*url)) {
        std::abort();
    }
    (void)nuvek::is_external_web_url(*url);
    (void)nuvek::query_value(*url, slug);
    return 0;
}
