// recover_workspace: destroy a failed workspace window without asking its page, wait until it is
// gone, forget the failure and open the workspace again.
#include "workspaces/workspace_recovery.hpp"

#include "commands.hpp"
#include "controls.hpp"
#include "host_state.hpp"
#include "refusals.hpp"
#include "service_url.hpp"
#include "workspaces/workspace_windows.hpp"

#include <chrono>
#include <thread>

namespace nuvek {

bool wait_for_window_gone(const fw::App& app, const std::string& label) {
    for (int check = 0; check < 50; ++check) {
        if (!app.has_window(label)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

namespace {

asio::awaitable<fw::Status> recover(fw::App app, std::string caller, std::string slug) {
    if (caller != controls_label) {
        co_return fw::error(software_update_only);
    }
    if (!is_valid_slug(slug)) {
        co_return fw::error("Invalid organization");
    }
    const std::string label = workspace_label(slug);
    HostState& state = host_state(app);
    const bool marked =
        state.failed_workspaces.with([&](std::set<std::string>& labels) { return labels.count(label) != 0; });
    if (!marked) {
        co_return fw::error("This workspace has not reported a rendering failure.");
    }
    // The reopening would be refused: the failed window and its mark stay as they are.
    if (application_wide_request_open(app)) {
        co_return fw::error(app_request_open_error);
    }
    if (app.has_window(label)) {
        auto destroy = [app, label] { return app.destroy(label); };
        // Destroy, not close: a failed page is not asked.
        auto destroyed = co_await app.on_main(std::move(destroy));
        if (!destroyed || !*destroyed) {
            co_return fw::error("The failed workspace could not close.");
        }
        auto wait_gone = [app, label] { return wait_for_window_gone(app, label); };
        // The destroy is carried out on the main thread later.
        auto gone = co_await app.blocking(std::move(wait_gone));
        if (!gone) {
            co_return fw::error("Workspace recovery interrupted.");
        }
        if (!*gone) {
            co_return fw::error("The failed workspace is still closing. Try again.");
        }
    }
    state.failed_workspaces.with([&](std::set<std::string>& labels) { labels.erase(label); });
    co_return co_await open_workspace_window(app, caller, slug);
}

} // namespace

fw::Task recover_workspace(fw::Invocation call) {
    auto slug = call.string_arg("slug");
    if (!slug) {
        call.reject(slug.error());
        co_return;
    }
    fw::Status recovered = co_await recover(call.app(), call.label(), *slug);
    if (recovered) {
        call.resolve(nullptr);
    } else {
        call.reject(recovered.error());
    }
}

} // namespace nuvek
