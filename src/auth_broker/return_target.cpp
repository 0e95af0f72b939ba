// Which return path a workspace may be sent to once it is signed in: its application page on the
// service origin, and for the corporation two fixed workspace queries.
#include "auth_broker/credential.hpp"

#include "service_url.hpp"

#include "fw/url.hpp"

namespace nuvek {

bool is_session_token(std::string_view token) {
    if (token.size() != 64) {
        return false;
    }
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool is_allowed_return_target(std::string_view slug, std::string_view target) {
    if (target.empty() || target.front() != '/' || target.starts_with("//")) {
        return false;
    }
    const auto base = fw::Url::parse(service_origin());
    if (!base) {
        return false;
    }
    // Resolved the way a relative link on a service page resolves: "." and ".." segments, and a
    // backslash read as a slash (which can name another host, caught by the origin test below).
    const auto resolved = fw::Url::parse(target, &*base);
    if (!resolved || !is_org_path(slug, *resolved)) {
        return false;
    }
    const auto query = resolved->query();
    if (!query) {
        return true;
    }
    return slug == "zem-corp" && (*query == "workspace=bvt-radio" || *query == "workspace=vorn-star");
}

} // namespace nuvek
