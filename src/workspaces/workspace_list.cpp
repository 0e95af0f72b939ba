// get_workspaces and set_startup_fullscreen: the open workspace windows, and full screen at the
// start of a workspace's application page.
#include "workspaces/workspace_list.hpp"

#include "commands.hpp"
#include "controls.hpp"
#include "host_state.hpp"
#include "refusals.hpp"
#include "service_url.hpp"
#include "workspaces/workspace_caller.hpp"

#include "fw/app.hpp"
#include "fw/url.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvek {

namespace {

constexpr const char* window_state_unavailable = "Window state unavailable";

// Removes each occurrence of the suffix, searching on from where the last one was cut, so "Sales —
// NUVEK" becomes "Sales".
std::string short_title(const std::string& slug) {
    std::string title = workspace_title(slug);
    constexpr std::string_view suffix = " — NUVEK";
    for (auto at = title.find(suffix); at != std::string::npos; at = title.find(suffix, at)) {
        title.erase(at, suffix.size());
    }
    return title;
}

using WindowUrls = std::vector<std::pair<std::string, fw::Result<std::string>>>;

} // namespace

nlohmann::ordered_json to_json(const WorkspaceEntry& entry) {
    nlohmann::ordered_json json;
    json["slug"] = entry.slug;
    json["title"] = entry.title;
    json["state"] = entry.state;
    return json;
}

// A failure mark outranks the address. Otherwise a page at the organisation's path is "desktop",
// and any other, unreadable or unparsable address is "sign-in".
std::optional<WorkspaceEntry> workspace_entry(const std::set<std::string>& failed, const std::string& label,
                                              const fw::Result<std::string>& url) {
    auto slug = workspace_label_suffix(label);
    if (!slug) {
        return std::nullopt;
    }
    WorkspaceEntry entry;
    entry.slug = std::string(*slug);
    entry.title = short_title(entry.slug);
    if (failed.count(label) != 0) {
        entry.state = "needs-attention";
    } else {
        auto parsed = url ? fw::Url::parse(*url) : std::nullopt;
        entry.state = parsed && is_org_path(entry.slug, *parsed) ? "desktop" : "sign-in";
    }
    return entry;
}

fw::Task get_workspaces(fw::Invocation call) {
    // Only the control window may list the workspaces.
    if (call.label() != controls_label) {
        call.reject(software_update_only);
        co_return;
    }
    fw::App app = call.app();
    const std::set<std::string> failed = host_state(app).failed_workspaces.copy();
    // Labels and addresses are read together on the main thread, so each address belongs to the
    // window listed with it.
    auto read_urls = [app] {
        WindowUrls urls;
        for (const auto& label : app.window_labels()) {
            if (is_workspace_label(label)) {
                urls.emplace_back(label, app.url(label));
            }
        }
        return urls;
    };
    auto read = co_await app.on_main(std::move(read_urls));
    WindowUrls urls;
    if (read) {
        urls = std::move(*read);
    } else {
        // The addresses could not be read: every window still gets its entry.
        for (const auto& label : app.window_labels()) {
            urls.emplace_back(label, fw::error("window unavailable"));
        }
    }
    std::vector<WorkspaceEntry> entries;
    for (const auto& [label, url] : urls) {
        if (auto entry = workspace_entry(failed, label, url)) {
            entries.push_back(std::move(*entry));
        }
    }
    // Sorted by slug, so the list's order does not depend on the order in which the windows are
    // reported.
    std::sort(entries.begin(), entries.end(),
              [](const WorkspaceEntry& a, const WorkspaceEntry& b) { return a.slug < b.slug; });
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : entries) {
        list.push_back(to_json(entry));
    }
    call.resolve(list);
}

namespace {

// Enters full screen once and remembers the state from before; the first record wins.
asio::awaitable<fw::Status> enter_startup_fullscreen(fw::App app, std::string label) {
    // The state is read first so that the record holds what the window was before this call. An
    // unreadable state fails before anything is recorded.
    auto read_state = [app, label] { return app.is_fullscreen(label); };
    auto before = co_await app.on_main(std::move(read_state));
    if (!before || !*before) {
        co_return fw::error(window_state_unavailable);
    }
    const bool was_fullscreen = **before;
    const bool inserted = host_state(app).startup_fullscreen.with(
        [&](std::map<std::string, bool>& records) { return records.emplace(label, was_fullscreen).second; });
    // A record that is already there means full screen was entered before, so the call succeeds
    // without touching the window or the record.
    if (!inserted) {
        co_return fw::Status::success();
    }
    auto enter = [app, label] { return app.set_fullscreen(label, true); };
    auto entered = co_await app.on_main(std::move(enter));
    if (!entered || !*entered) {
        // The record is taken back when full screen cannot be set, so a later call can try again.
        host_state(app).startup_fullscreen.with(
            [&](std::map<std::string, bool>& records) { records.erase(label); });
        co_return fw::error("Full screen unavailable");
    }
    co_return fw::Status::success();
}

asio::awaitable<fw::Status> restore_startup_fullscreen(fw::App app, std::string label) {
    // The record is taken and erased in one locked step, so two restores cannot both apply it.
    // With no record there is nothing to undo.
    auto remembered = host_state(app).startup_fullscreen.with([&](std::map<std::string, bool>& records) {
        std::optional<bool> value;
        if (auto it = records.find(label); it != records.end()) {
            value = it->second;
            records.erase(it);
        }
        return value;
    });
    if (!remembered) {
        co_return fw::Status::success();
    }
    // The window goes back to what it was: one that was already in full screen stays in it.
    auto restore = [app, label, to = *remembered] { return app.set_fullscreen(label, to); };
    auto restored = co_await app.on_main(std::move(restore));
    if (!restored || !*restored) {
        co_return fw::error(window_state_unavailable);
    }
    co_return fw::Status::success();
}

} // namespace

fw::Task set_startup_fullscreen(fw::Invocation call) {
    auto active = call.bool_arg("active");
    if (!active) {
        call.reject(active.error());
        co_return;
    }
    fw::App app = call.app();
    const std::string label = call.label();
    // The window must be a workspace window and its page must be on the service origin, in both
    // directions.
    auto page = workspace_page_of_call(call, workspace_required);
    if (!page) {
        call.reject(page.error());
        co_return;
    }
    // Only entering needs the page at its organisation's path. Leaving is accepted from any
    // service page of a workspace window.
    if (*active && !is_org_path(*workspace_label_suffix(label), *page)) {
        call.reject(workspace_required);
        co_return;
    }
    fw::Status done;
    if (*active) {
        done = co_await enter_startup_fullscreen(app, label);
    } else {
        done = co_await restore_startup_fullscreen(app, label);
    }
    if (done) {
        call.resolve(nullptr);
    } else {
        call.reject(done.error());
    }
}

} // namespace nuvek
