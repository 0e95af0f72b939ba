/*
 * Decides which URLs count as the service, as an outside web address, or as a place a workspace
 * window may go, and maps organisation slugs to window labels and titles. is_allowed_navigation
 * first requires a valid slug and the exact service origin, then chooses by path. The authorize
 * and sign-in-success paths read query values through query_value, and sign-in success also
 * resolves its redirect through is_org_redirect and is_org_path. Labels are "workspace-" plus the
 * slug, and workspace_slug_from_label reverses that only for a valid slug.
 */
#include "service_url.hpp"

#include <array>

namespace nuvek {

namespace {

constexpr std::string_view kZem = "zem";
constexpr std::string_view kZemCorp = "zem-corp";
constexpr std::string_view kLabelPrefix = "workspace-";

bool has_no_user_info(const fw::Url& url) {
    return url.username().empty() && url.password().empty();
}

bool is_lower_letter(char c) {
    return c >= 'a' && c <= 'z';
}

// The first "/"-separated segment of `path` after `prefix` (which ends in "/").
std::string_view segment_after(std::string_view path, std::string_view prefix) {
    // The caller has already checked that path starts with prefix. For "/org/acme/app" after
    // "/org/" this gives "acme", and for "/org/acme" the whole rest, "acme", since find returns
    // npos.
    std::string_view rest = path.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
}

// "/api/auth/qav/authorize": the "org" of the query names the slug; without one it means "zem".
bool allows_authorize(std::string_view slug, const fw::Url& url) {
    auto org = query_value(url, "org");
    // The slug was validated first, so an "org" that is present but empty matches nothing, because
    // a valid slug has at least two bytes.
    return org ? *org == slug : slug == kZem;
}

// "/auth/qav-success": the "org" names the slug and the "redirect" leads to its application page.
bool allows_sign_in_success(std::string_view slug, const fw::Url& url) {
    auto org = query_value(url, "org");
    if (!org || *org != slug) {
        return false;
    }
    auto redirect = query_value(url, "redirect");
    return redirect && is_org_redirect(slug, url, *redirect);
}

} // namespace

std::string_view service_host() {
    return NUVEK_SERVICE_HOST;
}

const std::string& service_origin() {
    static const std::string origin = "https://" + std::string(service_host());
    return origin;
}

bool is_service_origin(const fw::Url& url) {
    if (url.scheme() != "https") {
        return false;
    }
    auto host = url.host();
    if (!host || *host != service_host()) {
        return false;
    }
    // The parser drops an explicit 443, so any port left is another one.
    if (url.port() && *url.port() != 443) {
        return false;
    }
    return has_no_user_info(url);
}

bool is_external_web_url(const fw::Url& url) {
    if (url.scheme() != "http" && url.scheme() != "https") {
        return false;
    }
    auto host = url.host();
    if (!host || host->empty()) {
        return false;
    }
    constexpr std::array<std::string_view, 4> loopback = {"localhost", "127.0.0.1", "0.0.0.0", "[::1]"};
    for (std::string_view name : loopback) {
        if (*host == name) {
            return false;
        }
    }
    // Subdomains of localhost, such as "app.localhost", count as loopback too.
    if (host->ends_with(".localhost")) {
        return false;
    }
    return has_no_user_info(url);
}

bool is_valid_slug(std::string_view text) {
    // "ab" passes; "a" is too short, "a-" ends in a hyphen and "1a" fails on its first byte.
    if (text.size() < 2 || text.size() > 64 || !is_lower_letter(text.front()) || text.back() == '-') {
        return false;
    }
    for (char c : text) {
        if (!is_lower_letter(c) && !(c >= '0' && c <= '9') && c != '-') {
            return false;
        }
    }
    return true;
}

std::string workspace_label(std::string_view slug) {
    return std::string(kLabelPrefix) + std::string(slug);
}

std::string workspace_title(std::string_view slug) {
    constexpr std::string_view suffix = " \u2014 NUVEK";
    if (slug == kZemCorp) {
        return "ZEM Corporation" + std::string(suffix);
    }
    if (slug == kZem) {
        return "ZEM Group" + std::string(suffix);
    }
    return std::string(slug) + std::string(suffix);
}

bool is_workspace_label(std::string_view label) {
    return label.starts_with(kLabelPrefix);
}

std::optional<std::string_view> workspace_label_suffix(std::string_view label) {
    if (!is_workspace_label(label)) {
        return std::nullopt;
    }
    return label.substr(kLabelPrefix.size());
}

std::optional<std::string> workspace_slug_from_label(std::string_view label) {
    // A valid slug makes a label of 12 to 74 bytes; the slug rule checks the rest.
    auto slug = workspace_label_suffix(label);
    if (!slug || !is_valid_slug(*slug)) {
        return std::nullopt;
    }
    return std::string(*slug);
}

std::optional<std::string> query_value(const fw::Url& url, std::string_view key) {
    auto query = url.query();
    if (!query) {
        return std::nullopt;
    }
    // Only the name of each piece is decoded until one matches; the common case allocates once.
    std::string_view rest = *query;
    // For the query "a=1&&org=ac+me&org=b" and key "org", the empty piece is skipped and "ac me"
    // is returned from the first match. A bare "org" with no '=' gives an empty string.
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        const std::size_t eq = piece.find('=');
        const std::string_view name = piece.substr(0, eq);
        // Names that contain '%' or '+' are decoded before they are compared, so a name written
        // with escapes still matches its decoded key.
        const bool plain = name.find_first_of("%+") == std::string_view::npos;
        if (plain ? name != key : fw::form_urlencoded_decode(name) != key) {
            continue;
        }
        return eq == std::string_view::npos ? std::string()
                                            : fw::form_urlencoded_decode(piece.substr(eq + 1));
    }
    return std::nullopt;
}

bool is_allowed_navigation(std::string_view slug, const fw::Url& url) {
    if (!is_valid_slug(slug) || !is_service_origin(url)) {
        return false;
    }
    const std::string_view path = url.path();
    // Exact paths are tested before prefixes, so "/auth/qav-success" gets its own query checks
    // instead of the "/auth/" rule. Any path not listed below is refused.
    if (path == "/api/auth/qav/authorize") {
        return allows_authorize(slug, url);
    }
    if (path == "/auth/qav-success") {
        return allows_sign_in_success(slug, url);
    }
    if (path == "/auth/qav-error" || path == "/") {
        return true;
    }
    if (path == "/app") {
        return slug == kZem;
    }
    if (path.starts_with("/org/")) {
        // Only the first segment must equal the slug, so "/org/acme/anything" is allowed for
        // "acme". "/org/" alone gives an empty segment, which no valid slug matches.
        return segment_after(path, "/org/") == slug;
    }
    if (path.starts_with("/app/") || path.starts_with("/auth/") || path.starts_with("/admin/")) {
        return slug == kZem;
    }
    if (path.starts_with("/api/") || path.starts_with("/_next/")) {
        return true;
    }
    if (path.starts_with("/workspace/")) {
        return slug == kZemCorp;
    }
    return false;
}

bool is_org_path(std::string_view slug, const fw::Url& url) {
    if (!is_service_origin(url)) {
        return false;
    }
    const std::string_view path = url.path();
    if (slug == kZem) {
        return path == "/app" || path == "/distress" || path == "/admin/organizations";
    }
    constexpr std::string_view org = "/org/", app = "/app";
    // The path must be exactly "/org/<slug>/app". For "acme" that is 5+4+4 = 13 bytes, so
    // "/org/acme2/app" and "/org/acme/app/x" fail.
    return path.size() == org.size() + slug.size() + app.size() && path.starts_with(org) &&
           path.substr(org.size(), slug.size()) == slug && path.ends_with(app);
}

bool is_org_redirect(std::string_view slug, const fw::Url& url, std::string_view redirect) {
    // A relative redirect such as "/org/acme/app" resolves against the success URL and so stays on
    // the service origin. An absolute one to another host fails is_service_origin inside
    // is_org_path.
    auto resolved = fw::Url::parse(redirect, &url);
    return resolved && is_org_path(slug, *resolved);
}

} // namespace nuvek
