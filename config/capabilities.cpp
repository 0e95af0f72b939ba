/*
 * Builds the permission manifests of the page commands and resolves them into a list of grants per
 * command. build_manifests puts the program's own manifest (an allow and a deny permission for
 * each paired command, plus the control-panel and workspace-reply bundles) beside small framework
 * manifests whose commands carry an fw: prefix. build_grants expands each capability's permission
 * references through collect, which follows manifest:identifier references and default sets down
 * to command names. It then records a local grant for each command and, for the remote capability,
 * a second grant matched against the service origin. Any reference that cannot be resolved stops
 * the program through fw::fatal.
 */
#include "capabilities.hpp"

#include "remote_origin_pattern.hpp"
#include "service_url.hpp"

#include "fw/fatal.hpp"

#include <functional>
#include <set>
#include <vector>

namespace nuvek {

namespace {

// The program's 15 commands that have an allow/deny pair of their own.
const std::vector<std::string> paired_commands = {
    "acknowledge_restart", "cancel_desktop_sign_in",    "cancel_restart",        "forget_desktop_session",
    "get_installation",    "get_rendering_preferences", "get_workspaces",        "open_downloads",
    "open_workspace",      "prepare_restart",           "restart_for_rendering", "resume_desktop_session",
    "save_workspace_file", "set_gpu_acceleration",      "show_controls"};

// Bundled as the control-panel permission for the controls window; recover_workspace has no
// allow/deny pair of its own and is granted only through this list.
const std::vector<std::string> control_panel_commands = {
    "get_installation", "open_downloads",  "open_workspace", "recover_workspace",
    "show_controls",    "prepare_restart", "cancel_restart", "get_workspaces"};

// Bundled as the workspace-reply permission for every workspace window; set_startup_fullscreen
// appears in no other list here.
const std::vector<std::string> workspace_reply_commands = {
    "show_controls",          "acknowledge_restart",    "set_startup_fullscreen", "resume_desktop_session",
    "forget_desktop_session", "cancel_desktop_sign_in", "save_workspace_file",    "get_rendering_preferences",
    "set_gpu_acceleration",   "restart_for_rendering"};

// Turns a command name into a permission identifier by replacing each underscore, e.g.
// open_workspace becomes open-workspace; all other characters are kept.
std::string kebab(std::string name) {
    for (char& c : name) {
        if (c == '_') {
            c = '-';
        }
    }
    return name;
}

fw::PermissionManifest app_manifest() {
    fw::PermissionManifest m;
    for (const auto& command : paired_commands) {
        // The first list holds allowed commands and is the only one collect reads, so a deny entry
        // adds no commands to any grant.
        m.permissions["allow-" + kebab(command)] = {"allow-" + kebab(command), {command}, {}};
        m.permissions["deny-" + kebab(command)] = {"deny-" + kebab(command), {}, {command}};
    }
    m.permissions["control-panel"] = {"control-panel", control_panel_commands, {}};
    m.permissions["workspace-reply"] = {"workspace-reply", workspace_reply_commands, {}};
    return m;
}

// A framework manifest of single-command permissions whose default set holds `defaults`.
fw::PermissionManifest framework_manifest(const std::string& group,
                                          const std::vector<std::pair<std::string, std::string>>& commands,
                                          const std::vector<std::string>& defaults) {
    fw::PermissionManifest m;
    for (const auto& [permission, command] : commands) {
        // Framework command names take the form fw:<group>|<command>; group app with command
        // version gives fw:app|version, the key under which build_grants stores its grant.
        m.permissions[permission] = {permission, {"fw:" + group + "|" + command}, {}};
    }
    // Without defaults the manifest has no default set, so a reference to its default finds
    // neither a permission nor a set in collect and is fatal.
    if (!defaults.empty()) {
        m.default_set = fw::PermissionSet{"default", "", defaults};
    }
    return m;
}

// Reference "manifest:permission" or a bare identifier of the program's manifest.
// A bare identifier inside a set names a permission of that set's own manifest.
void collect(const std::map<std::string, fw::PermissionManifest>& manifests, const std::string& reference,
             std::vector<std::string>& out, const std::string& home = "__app-acl__", int depth = 0) {
    // Depth grows only when a set is expanded; past 8 nested levels the program stops rather than
    // recursing further, which also ends any cycle between sets.
    if (depth > 8) {
        fw::fatal("permission sets nest too deeply: " + reference);
    }
    std::string manifest_name = home;
    std::string identifier = reference;
    // The last colon splits the reference, so core:app:default names manifest core:app and
    // identifier default; with no colon the manifest is home, the program's own at top level.
    auto colon = reference.rfind(':');
    if (colon != std::string::npos) {
        manifest_name = reference.substr(0, colon);
        identifier = reference.substr(colon + 1);
    }
    auto m = manifests.find(manifest_name);
    if (m == manifests.end()) {
        fw::fatal("unknown permission manifest: " + manifest_name);
    }
    const fw::PermissionManifest& manifest = m->second;
    // Trace: core:default expands to core:app:default, core:event:default and
    // core:resources:default, which yield fw:app|version, fw:event|listen, fw:event|unlisten and
    // fw:resources|close.
    if (identifier == "default" && manifest.default_set) {
        for (const auto& inner : manifest.default_set->permissions) {
            collect(manifests, inner, out, manifest_name, depth + 1);
        }
        return;
    }
    if (auto p = manifest.permissions.find(identifier); p != manifest.permissions.end()) {
        // Commands are appended without removing duplicates; core:default and
        // core:app:allow-version both add fw:app|version, and build_grants pushes a grant for each
        // occurrence.
        out.insert(out.end(), p->second.commands_allowed.begin(), p->second.commands_allowed.end());
        return;
    }
    if (auto s = manifest.permission_sets.find(identifier); s != manifest.permission_sets.end()) {
        for (const auto& inner : s->second.permissions) {
            collect(manifests, inner, out, manifest_name, depth + 1);
        }
        return;
    }
    fw::fatal("unknown permission: " + reference);
}

// Compiles the service origin pattern afresh on each call and wraps it in a matcher that accepts a
// page URL only if it parses and matches; a pattern that does not compile is fatal.
fw::RemoteMatcher remote_matcher() {
    auto pattern = parse_remote_origin_pattern();
    if (!pattern) {
        fw::fatal("the service origin pattern does not compile: " + pattern.error());
    }
    RemoteOriginPattern compiled = std::move(pattern).value();
    return [compiled](std::string_view url) { return compiled.matches(url); };
}

} // namespace

// The keys are the manifest names collect resolves: __app-acl__ is the home of bare identifiers
// such as control-panel, and the others match the prefixes used in the capabilities' references.
std::map<std::string, fw::PermissionManifest> build_manifests() {
    std::map<std::string, fw::PermissionManifest> manifests;
    manifests["__app-acl__"] = app_manifest();
    manifests["core:app"] = framework_manifest("app", {{"allow-version", "version"}}, {"allow-version"});
    manifests["core:event"] =
        framework_manifest("event", {{"allow-listen", "listen"}, {"allow-unlisten", "unlisten"}},
                           {"allow-listen", "allow-unlisten"});
    manifests["core:resources"] =
        framework_manifest("resources", {{"allow-close", "close"}}, {"allow-close"});
    manifests["process"] = framework_manifest("process", {{"allow-restart", "restart"}}, {});
    manifests["updater"] = framework_manifest(
        "updater", {{"allow-check", "check"}, {"allow-download", "download"}, {"allow-install", "install"}},
        {});
    // core has no permissions of its own; its default set only gathers the three core defaults, so
    // core:default grants version, listen, unlisten and close.
    fw::PermissionManifest core;
    core.default_set = fw::PermissionSet{
        "default", "", {"core:app:default", "core:event:default", "core:resources:default"}};
    manifests["core"] = core;
    return manifests;
}

fw::GrantMap build_grants(const std::map<std::string, fw::PermissionManifest>& manifests) {
    struct Capability {
        std::string identifier;
        std::vector<std::string> windows;
        bool remote;
        std::vector<std::string> permissions;
    };
    // Taken in the order of their identifiers.
    const std::vector<Capability> capabilities = {
        {"hosted-workspace", {workspace_label("*")}, true, {"workspace-reply"}}, // every workspace window
        {"local-controls",
         {"controls"},
         false,
         {"core:default", "core:app:allow-version", "process:allow-restart", "updater:allow-check",
          "updater:allow-download", "updater:allow-install", "control-panel"}},
    };
    fw::GrantMap grants;
    // Each resolved command gets a local grant limited to the capability's windows; the remote
    // capability also gets a grant for pages whose URL matches the service origin, so
    // workspace-reply commands are granted both to local pages and to service pages in workspace
    // windows.
    for (const auto& capability : capabilities) {
        for (const auto& permission : capability.permissions) {
            std::vector<std::string> commands;
            collect(manifests, permission, commands);
            for (const auto& command : commands) {
                fw::CommandGrant local;
                local.local = true;
                local.windows = capability.windows;
                grants[command].push_back(local);
                if (capability.remote) {
                    fw::CommandGrant remote;
                    remote.local = false;
                    remote.remote = remote_matcher();
                    remote.windows = capability.windows;
                    grants[command].push_back(remote);
                }
            }
        }
    }
    return grants;
}

} // namespace nuvek
