// The whole permission matrix of the page commands, as the bridge applies it.
#include "capabilities.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// name appears only in failure messages; the bridge sees the window label, the page URL and
// whether the page is embedded.
struct Caller {
    const char* name;
    const char* label;
    const char* url;
    bool local;
};

const std::string service = std::string("https://") + NUVEK_SERVICE_HOST;

class Grants : public ::testing::Test {
protected:
    // Built once for the whole suite and kept for its run. The grants are derived from the
    // manifests, so the manifests must exist first.
    static void SetUpTestSuite() {
        manifests = new std::map<std::string, fw::PermissionManifest>(nuvek::build_manifests());
        grants = new fw::GrantMap(nuvek::build_grants(*manifests));
    }
    static std::map<std::string, fw::PermissionManifest>* manifests;
    static fw::GrantMap* grants;
    // Delegates to the bridge check with the caller's label, URL and local flag.
    bool permitted(const std::string& command, const Caller& c) {
        return fw::call_permitted(*grants, command, c.label, c.url, c.local);
    }
};
std::map<std::string, fw::PermissionManifest>* Grants::manifests = nullptr;
fw::GrantMap* Grants::grants = nullptr;

TEST_F(Grants, EveryPageCommandIsAllowedExactlyWhereItsCapabilitySays) {
    const std::string page = service + "/org/acme/app";
    const Caller controls{"controls/embedded", "controls", "nuvek://app/index.html", true};
    const Caller ws_local{"workspace/embedded", "workspace-acme", "nuvek://app/index.html", true};
    const Caller ws_remote{"workspace/service", "workspace-acme", page.c_str(), false};
    const std::string port = service + ":8443/org/acme/app";
    const std::string http = "http://" + std::string(NUVEK_SERVICE_HOST) + "/org/acme/app";
    const std::string sub = "https://x." + std::string(NUVEK_SERVICE_HOST) + "/";
    // Labels match exactly and case-sensitively. A remote page must have the service's scheme,
    // host and default port. The controls window loses every right once it shows a service page.
    const Caller refused_everywhere[] = {
        {"Controls", "Controls", "nuvek://app/index.html", true},
        {"controlsx", "controlsx", "nuvek://app/index.html", true},
        {"controls/service page", "controls", page.c_str(), false},
        {"service page, other window", "other", page.c_str(), false},
        {"workspace/outside origin", "workspace-acme", "https://example.com/org/acme/app", false},
        {"workspace/other port", "workspace-acme", port.c_str(), false},
        {"workspace/http", "workspace-acme", http.c_str(), false},
        {"workspace/sub-domain", "workspace-acme", sub.c_str(), false},
    };
    enum Who { control_panel, workspace_reply, both };
    const std::pair<const char*, Who> commands[] = {
        {"get_installation", control_panel},
        {"get_workspaces", control_panel},
        {"open_workspace", control_panel},
        {"recover_workspace", control_panel},
        {"open_downloads", control_panel},
        {"prepare_restart", control_panel},
        {"cancel_restart", control_panel},
        {"show_controls", both},
        {"acknowledge_restart", workspace_reply},
        {"set_startup_fullscreen", workspace_reply},
        {"resume_desktop_session", workspace_reply},
        {"forget_desktop_session", workspace_reply},
        {"cancel_desktop_sign_in", workspace_reply},
        {"save_workspace_file", workspace_reply},
        {"get_rendering_preferences", workspace_reply},
        {"set_gpu_acceleration", workspace_reply},
        {"restart_for_rendering", workspace_reply},
    };
    for (const auto& [command, who] : commands) {
        // Truth table: control_panel is allowed only from controls, workspace_reply only from
        // workspace windows (embedded or service page), and both from all three.
        EXPECT_EQ(permitted(command, controls), who != workspace_reply) << command;
        EXPECT_EQ(permitted(command, ws_local), who != control_panel) << command;
        EXPECT_EQ(permitted(command, ws_remote), who != control_panel) << command;
        for (const auto& c : refused_everywhere) {
            EXPECT_FALSE(permitted(command, c)) << command << " from " << c.name;
        }
    }
    // A bare "workspace-" label matches "workspace-*".
    EXPECT_TRUE(permitted("resume_desktop_session", {"workspace-", "workspace-", page.c_str(), false}));
}

TEST_F(Grants, GrantListsAreInCapabilityOrder) {
    // The three show_controls grants come in capability order: workspace windows local, then
    // remote, then controls local.
    const auto& show = grants->at("show_controls");
    ASSERT_EQ(show.size(), 3u);
    EXPECT_TRUE(show[0].local);
    EXPECT_EQ(show[0].windows, std::vector<std::string>{"workspace-*"});
    EXPECT_FALSE(show[1].local);
    EXPECT_EQ(show[1].windows, std::vector<std::string>{"workspace-*"});
    EXPECT_TRUE(show[2].local);
    EXPECT_EQ(show[2].windows, std::vector<std::string>{"controls"});
    EXPECT_EQ(grants->at("save_workspace_file").size(), 2u);
    EXPECT_EQ(grants->at("get_installation").size(), 1u);
    EXPECT_EQ(grants->at("fw:app|version").size(), 2u); // granted twice by the same capability
}

// Framework commands are allowed only on the controls window's embedded page, never in a workspace
// window.
TEST_F(Grants, FrameworkCommandsBelongToTheControlPageOnly) {
    const std::string page = service + "/org/acme/app";
    const Caller controls{"controls", "controls", "nuvek://app/index.html", true};
    const Caller ws_local{"ws", "workspace-acme", "nuvek://app/index.html", true};
    const Caller ws_remote{"ws", "workspace-acme", page.c_str(), false};
    for (const char* command :
         {"fw:app|version", "fw:event|listen", "fw:event|unlisten", "fw:resources|close",
          "fw:process|restart", "fw:updater|check", "fw:updater|download", "fw:updater|install"}) {
        EXPECT_TRUE(permitted(command, controls)) << command;
        EXPECT_FALSE(permitted(command, ws_local)) << command;
        EXPECT_FALSE(permitted(command, ws_remote)) << command;
    }
    // Never granted: the combined download-and-install, exit, dialogs and the opener.
    for (const char* command :
         {"fw:updater|download_and_install", "fw:process|exit", "fw:dialog|save", "fw:opener|open_url"}) {
        EXPECT_FALSE(permitted(command, controls)) << command;
    }
}

// control-panel allows 8 commands (the seven control_panel entries plus show_controls), and
// workspace-reply allows 10 (nine workspace_reply entries plus show_controls). recover_workspace
// has no allow permission of its own.
TEST_F(Grants, TheProgramManifestHasItsThirtyTwoPermissions) {
    const auto& app = manifests->at("__app-acl__");
    EXPECT_EQ(app.permissions.size(), 32u);
    EXPECT_FALSE(app.default_set.has_value());
    EXPECT_EQ(app.permissions.at("allow-open-workspace").commands_allowed,
              std::vector<std::string>{"open_workspace"});
    EXPECT_EQ(app.permissions.at("deny-open-workspace").commands_denied,
              std::vector<std::string>{"open_workspace"});
    EXPECT_EQ(app.permissions.count("allow-recover-workspace"), 0u);
    EXPECT_EQ(app.permissions.at("control-panel").commands_allowed.size(), 8u);
    EXPECT_EQ(app.permissions.at("workspace-reply").commands_allowed.size(), 10u);
}

} // namespace
