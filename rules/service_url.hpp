// The rules on service URLs that every part of the host asks the same way: the service origin,
// outside web addresses, organisation slugs, window labels and titles, and the navigation allow-list
// of a workspace window. All are pure functions; none fails.
#pragma once

#include <fw/url.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nuvek {

// The DNS name of the hosted service, fixed at build time.
std::string_view service_host();
// "https://" followed by the service host, without a trailing "/".
const std::string& service_origin();

bool is_service_origin(const fw::Url& url);
// An http(s) URL with a host that is not this machine's loopback name or address, and without user
// information. The service origin passes too.
bool is_external_web_url(const fw::Url& url);

// 2 to 64 bytes of a-z, 0-9 and '-', beginning with a letter and not ending in '-'.
bool is_valid_slug(std::string_view text);
// Workspace window labels are "workspace-" followed by the slug.
std::string workspace_label(std::string_view slug);
std::string workspace_title(std::string_view slug);
// Is `label` a workspace window's: "workspace-" followed by anything, even nothing?
bool is_workspace_label(std::string_view label);
// What follows "workspace-" in a workspace window's label, unchecked; none for another label.
std::optional<std::string_view> workspace_label_suffix(std::string_view label);
// The slug that a workspace window label carries, when the label is "workspace-" and a valid slug.
std::optional<std::string> workspace_slug_from_label(std::string_view label);

// The first value of `key` in the URL's query, decoded as application/x-www-form-urlencoded.
std::optional<std::string> query_value(const fw::Url& url, std::string_view key);

// May the workspace window of `slug` show `url`?
bool is_allowed_navigation(std::string_view slug, const fw::Url& url);
// Is `url` the organisation's application page?
bool is_org_path(std::string_view slug, const fw::Url& url);
// Does `redirect`, resolved against `url`, lead to the organisation's application page?
bool is_org_redirect(std::string_view slug, const fw::Url& url, std::string_view redirect);

} // namespace nuvek
