#include "workspaces/workspace_windows.hpp"

#include "app_config.hpp"
#include "commands.hpp"
#include "controls.hpp"
#include "host_state.hpp"
#include "page_events.hpp"
#include "refusals.hpp"
#include "rendering/preferences.hpp"
#include "service_url.hpp"
#include "windows_health/renderer_failure.hpp"
#include "workspace_script_source.hpp"

#include "fw/atomic_file.hpp"
#include "fw/private_folder.hpp"
#include "fw/url.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace nuvek {

namespace {

constexpr const char* storage_unavailable = "Workspace storage unavailable";

enum class BuildOutcome { built, already_open, failed };

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

std::string start_path(const std::string& slug) {
    return slug == "zem" ? std::string("/auth/login") : "/org/" + slug + "/auth/login";
}

fw::WindowSpec workspace_window_spec(const fw::App& app, const std::string& slug, const fw::Url& start,
                                     const std::filesystem::path& folder, bool gpu_acceleration) {
    fw::WindowSpec spec;
    spec.label = workspace_label(slug);
    spec.url = start.href();
    spec.external_url = true;
    spec.title = workspace_title(slug);
    spec.width = 1440;
    spec.height = 900;
    spec.min_width = 720;
    spec.min_height = 500;
    spec.data_directory = folder;
    spec.initialization_script = workspace_script_for(slug, gpu_acceleration);
    spec.additional_browser_args = gpu_acceleration ? gpu_browser_args : software_browser_args;
    spec.on_navigation = [app, slug](const std::string& url) {
        return on_workspace_navigation(app, slug, url);
    };
    spec.navigation_allowed = [slug](const std::string& url) {
        return workspace_navigation_allowed(slug, url);
    };
    spec.on_new_window = [app, slug](const std::string& url) { on_workspace_new_window(app, slug, url); };
    return spec;
}

} // namespace

bool application_wide_request_open(const fw::App& app) {
    return host_state(app).open_request.with([](const std::optional<QuitRequest>& request) {
        return request.has_value() && request->kind != RequestKind::close_window;
    });
}

std::string workspace_script_for(std::string_view slug, bool gpu_acceleration) {
    std::string script(workspace_script_source);
    replace_all(script, "__WORKSPACE_SLUG__", nlohmann::json(std::string(slug)).dump());
    replace_all(script, "__RENDERING_MODE__", gpu_acceleration ? "system" : "software");
    replace_all(script, "__SERVICE_ORIGIN__", service_origin());
    replace_all(script, "__NUVEK_VERSION__", product_version);
    return script;
}

asio::awaitable<fw::Status> open_workspace_window(fw::App app, std::string caller, std::string slug) {
    if (caller != controls_label) {
        co_return fw::error(software_update_only);
    }
    if (!is_valid_slug(slug)) {
        co_return fw::error("Enter a valid organization address.");
    }
    const std::string label = workspace_label(slug);

    // An open window is only brought forward, whatever else is going on.
    if (app.has_window(label)) {
        // Main-thread work is named before it is awaited: GCC 12 destroys the captures of a lambda
        // temporary inside a co_await expression twice.
        auto bring_forward = [app, label] {
            (void)app.show(label);
            (void)app.focus(label);
        };
        (void)co_await app.on_main(std::move(bring_forward));
        co_return fw::Status::success();
    }
    if (application_wide_request_open(app)) {
        co_return fw::error(app_request_open_error);
    }
    auto start = fw::Url::parse(service_origin() + start_path(slug));
    if (!start) {
        co_return fw::error("Invalid organization address");
    }
    auto data_dir = app.local_data_dir();
    if (!data_dir) {
        co_return fw::error(storage_unavailable);
    }
    const std::filesystem::path folder = *data_dir / "workspaces" / slug;
    const bool gpu_acceleration = read_rendering_flag(app);
    // Only the user may enter it: the engine makes some of its files (local storage) readable by all.
    // A folder that takes no new file would have the web view drop every storage write without
    // telling the page.
    if (!fw::make_private_folder(folder) || !fw::is_writable_folder(folder)) {
        co_return fw::error(storage_unavailable);
    }

    fw::WindowSpec spec = workspace_window_spec(app, slug, *start, folder, gpu_acceleration);
    // An earlier call for the same workspace may have built its window since the test above: that
    // window is the one brought forward, and the earlier call attaches its handlers.
    auto build = [app, label, spec = std::move(spec)]() mutable {
        if (app.has_window(label)) {
            (void)app.show(label);
            (void)app.focus(label);
            return BuildOutcome::already_open;
        }
        return app.build_window(spec) ? BuildOutcome::built : BuildOutcome::failed;
    };
    auto built = co_await app.on_main(std::move(build));
    if (!built || *built == BuildOutcome::failed) {
        co_return fw::error("The workspace could not be opened.");
    }
    if (*built == BuildOutcome::already_open) {
        co_return fw::Status::success();
    }

    auto attach = [app, label] {
        watch_renderer_failure(app, label);
        (void)emit_to_controls(app, events::workspaces_changed);
        app.on_window_event(label, [app, label](fw::WindowEventContext& event) {
            on_workspace_window_event(app, label, event);
        });
    };
    // The watch, the announcement and the close handler go together: when the bring_forward cannot be posted
    // the window stays as built, without any of them.
    auto attached = co_await app.on_main(std::move(attach));
    if (!attached) {
        co_return fw::error("Workspace recovery could not be attached.");
    }
    co_return fw::Status::success();
}

fw::Task open_workspace(fw::Invocation call) {
    auto slug = call.string_arg("slug");
    if (!slug) {
        call.reject(slug.error());
        co_return;
    }
    fw::Status opened = co_await open_workspace_window(call.app(), call.label(), *slug);
    if (opened) {
        call.resolve(nullptr);
    } else {
        call.reject(opened.error());
    }
}

} // namespace nuvek
