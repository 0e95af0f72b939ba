// The permission model the bridge checks before any command handler sees a call.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allowed;
    std::vector<std::string> commands_denied;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions; // identifiers of permissions or nested sets
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
};

// A predicate over a page URL: the remote context of a grant.
using RemoteMatcher = std::function<bool(std::string_view url)>;

struct CommandGrant {
    bool local = true;                 // pages served from the embedded assets
    RemoteMatcher remote;              // set for remote grants
    std::vector<std::string> windows;  // wildcard patterns on the whole label
    std::vector<std::string> webviews; // wildcard patterns on the web view's label
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>>;

// "*" stands for any run of characters; every other character for itself; case-sensitive.
bool wildcard_match(std::string_view pattern, std::string_view text);

// True when one grant of `command` matches the caller.
bool call_permitted(const GrantMap& grants, const std::string& command, const std::string& window_label,
                    std::string_view page_url, bool page_is_local);

} // namespace fw
