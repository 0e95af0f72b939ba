// The framework's handling of what the backend reports.
#include "app_core.hpp"

#include "fw/fatal.hpp"

#include <cstdio>

namespace fw {

void AppCore::on_started() {
    App app = handle();
    // Each configured window is built in order from a copy of its spec that configure_window may
    // change first; a failed build is fatal, so setup_hook runs only once all configured windows
    // exist.
    for (WindowSpec spec : context.config.windows) {
        if (configure_window) {
            configure_window(app, spec);
        }
        Status built = app.build_window(spec);
        if (!built) {
            fatal("the window " + spec.label + " could not be created: " + built.error());
        }
    }
    if (setup_hook) {
        Status set_up = setup_hook(app);
        if (!set_up) {
            fatal("the application setup failed: " + set_up.error());
        }
    }
}

void AppCore::on_second_instance(std::vector<std::string> args, std::string cwd) {
    if (second_instance) {
        second_instance(handle(), std::move(args), std::move(cwd));
    }
}

bool AppCore::on_navigation(const std::string& label, const std::string& url) {
    auto record = window(label);
    // An unknown window, or one without a navigation handler, allows every navigation.
    if (!record || !record->on_navigation) {
        return true;
    }
    return record->on_navigation(url);
}

std::optional<bool> AppCore::navigation_allowed(const std::string& label, const std::string& url) {
    auto record = window(label);
    if (!record || !record->on_navigation) {
        return true;
    }
    // A navigation handler without navigation_allowed gives no answer, leaving the decision to the
    // caller.
    if (!record->navigation_allowed) {
        return std::nullopt;
    }
    return record->navigation_allowed(url);
}

void AppCore::on_new_window(const std::string& label, const std::string& url) {
    auto record = window(label);
    if (record && record->on_new_window) {
        record->on_new_window(url);
    }
}

// The application-wide handlers first, then the window's own; a close may be prevented by either.
bool AppCore::dispatch_window_event(const std::string& label, WindowEvent kind) {
    WindowEventContext event(label, kind);
    App app = handle();
    for (auto& handler : app_window_handlers) {
        handler(app, event);
    }
    if (auto record = window(label)) {
        // The window's handlers are copied under the lock and called after its release, so a
        // handler may register more handlers through App::on_window_event without blocking on
        // windows_mutex.
        std::vector<WindowEventHandler> handlers;
        {
            std::lock_guard<std::mutex> guard(windows_mutex);
            handlers = record->event_handlers;
        }
        for (auto& handler : handlers) {
            handler(event);
        }
    }
    return event.close_prevented();
}

bool AppCore::on_close_requested(const std::string& label) {
    return dispatch_window_event(label, WindowEvent::close_requested);
}

void AppCore::on_window_event(const std::string& label, WindowEvent kind) {
    (void)dispatch_window_event(label, kind);
}

void WindowRecord::end_document() {
    // Bumping the counter makes every earlier DocumentRef of this window compare unequal to the
    // current one, which is what the posted tasks check before acting.
    ++document;
    pieces.drop();
    saves.document_ended();
}

void AppCore::end_document(WindowRecord& record) {
    record.end_document();
    std::lock_guard<std::mutex> guard(windows_mutex);
    for (auto& entry : record.listeners) {
        std::set<std::uint64_t>& ids = entry.second;
        // Erases the ids below host_channel_base, the page's own listeners, and keeps the host
        // listeners made by App::listen.
        ids.erase(ids.begin(), ids.lower_bound(host_channel_base));
    }
}

DocumentRef AppCore::current_document(const std::string& label) {
    std::shared_ptr<WindowRecord> record = window(label);
    // An unknown label yields window 0, which is_current always rejects.
    return record ? record->current_document() : DocumentRef{label, 0, 0};
}

bool AppCore::is_current(const DocumentRef& document) {
    return document.window != 0 && current_document(document.label) == document;
}

void AppCore::on_destroyed(const std::string& label) {
    std::shared_ptr<WindowRecord> record;
    {
        std::lock_guard<std::mutex> guard(windows_mutex);
        auto it = windows.find(label);
        if (it != windows.end()) {
            record = it->second;
            windows.erase(it);
        }
    }
    if (record) {
        // Nothing the window's last document asked for is carried out after it; answers still due
        // keep the record.
        end_document(*record);
    }
    // The window has left the registry before its handlers hear of it.
    WindowEventContext event(label, WindowEvent::destroyed);
    App app = handle();
    for (auto& handler : app_window_handlers) {
        handler(app, event);
    }
    if (record) {
        for (auto& handler : record->event_handlers) {
            handler(event);
        }
    }
    // The count is read under the lock; the quit uses exit_code, so a code stored by App::exit
    // before the last window closed is the one the loop ends with.
    bool none_left = false;
    {
        std::lock_guard<std::mutex> guard(windows_mutex);
        none_left = windows.empty();
    }
    // With its last window gone the application ends, as desktop programs do.
    if (none_left) {
        backend->quit(exit_code.load());
    }
}

void AppCore::on_process_failed(const std::string& label, int kind) {
    auto record = window(label);
    if (!record) {
        return;
    }
    // The document went with its process; a reload shows another.
    end_document(*record);
    // Copied under the lock and called after its release, as with window events.
    std::vector<ProcessFailureHandler> handlers;
    {
        std::lock_guard<std::mutex> guard(windows_mutex);
        handlers = record->failure_handlers;
    }
    for (auto& handler : handlers) {
        handler(kind);
    }
}

void AppCore::on_menu(const std::string& id) {
    if (menu_handler) {
        menu_handler(id);
    }
}

std::optional<AssetResponse> AppCore::asset(const std::string& path) {
    // Unknown paths give no response; a known asset without a recorded type is served as
    // application/octet-stream, and every asset carries the page policy.
    std::optional<std::string> bytes = context.assets.get(path);
    if (!bytes) {
        return std::nullopt;
    }
    AssetResponse response;
    response.bytes = std::move(*bytes);
    response.content_type = context.assets.content_type(path).value_or("application/octet-stream");
    response.content_security_policy = page_security_policy(context);
    return response;
}

std::string page_security_policy(const Context& context) {
    // The script hashes join the script sources of the configured policy.
    std::string policy = context.config.content_security_policy;
    // With policy default-src 'self'; script-src 'self' and hashes H1, H2 the result is
    // default-src 'self'; script-src 'self' H1 H2. Without the directive or without hashes the
    // policy comes back unchanged, and only the first occurrence of the directive is extended.
    std::string extra;
    for (const auto& hash : context.assets.csp_hashes().global_scripts) {
        extra += " " + hash;
    }
    const std::string directive = "script-src 'self'";
    auto at = policy.find(directive);
    if (at != std::string::npos && !extra.empty()) {
        policy.insert(at + directive.size(), extra);
    }
    return policy;
}

} // namespace fw
