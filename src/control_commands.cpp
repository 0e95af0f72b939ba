// The small commands of the control window: show_controls, open_downloads, get_installation.
#include "commands.hpp"
#include "controls.hpp"
#include "page_events.hpp"
#include "refusals.hpp"
#include "service_url.hpp"
#include "workspaces/workspace_caller.hpp"

#include "fw/app.hpp"
#include "fw/updater_plugin.hpp"

#include <nlohmann/json.hpp>

namespace nuvek {

namespace {

// The platform the host runs on, as the control page is told it.
constexpr const char* host_platform() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

} // namespace

void show_controls(fw::Invocation& call) {
    auto section = call.optional_string_arg("section");
    if (!section) {
        call.reject(section.error());
        return;
    }
    const fw::App& app = call.app();
    if (call.label() != controls_label) {
        if (auto page = service_page_of_call(call, nuvek_workspace_required); !page) {
            call.reject(page.error());
            return;
        }
    }
    focus_controls_window(app);
    if (section->has_value()) {
        const std::string& s = **section;
        if (s == "about" || s == "workspaces" || s == "updates") {
            (void)emit_text_to_controls(app, events::native_section, s);
        }
    }
    call.resolve(nullptr);
}

void open_downloads(fw::Invocation& call) {
    if (call.label() != controls_label) {
        call.reject(software_update_only);
        return;
    }
    call.app().open_url(call.label(), service_origin() + "/download", [call](fw::Status opened) {
        if (!opened) {
            call.reject("Your browser could not be opened.");
            return;
        }
        call.resolve(nullptr);
    });
}

void get_installation(fw::Invocation& call) {
    if (call.label() != controls_label) {
        call.reject(software_update_only);
        return;
    }
    nlohmann::ordered_json installation;
    installation["platform"] = host_platform();
    // False where the install could only fail (a package-managed or system-wide installation), so
    // that the page neither checks by itself nor asks the workspaces to get ready for it.
    // The installation's place and rights do not change while it runs: looked up once.
    static const bool automatic_updates = fw::self_update_possible();
    installation["automaticUpdates"] = automatic_updates;
    call.resolve(installation);
}

} // namespace nuvek
