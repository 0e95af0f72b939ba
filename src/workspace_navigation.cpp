// The navigation and new-window policy of a workspace window's web view.
#include "auth_broker/sign_in.hpp"
#include "controls.hpp"
#include "service_url.hpp"
#include "workspace_windows.hpp"

#include "fw/url.hpp"

namespace nuvek {

namespace {

// Service pages that belong in the system browser rather than in a workspace.
bool is_browser_service_path(std::string_view path) {
    return path == "/api/auth/qav/link-browser" || path == "/downloads" || path == "/download" ||
           path.rfind("/docs/", 0) == 0 || path.rfind("/help/", 0) == 0;
}

} // namespace

void spawn_desktop_sign_in(const fw::App& app, const std::string& slug, const std::string& url) {
    // The sign-in runs as its own task; the handler does not wait for it.
    if (auto parsed = fw::Url::parse(url)) {
        app.spawn(run_desktop_sign_in(app, slug, std::move(*parsed)));
    }
}

bool on_workspace_navigation(const fw::App& app, const std::string& slug, const std::string& url) {
    const auto parsed = fw::Url::parse(url);
    const bool at_service = parsed && is_service_origin(*parsed);
    if (at_service && parsed->path() == "/api/auth/qav/authorize") {
        spawn_desktop_sign_in(app, slug, url);
        return false;
    }
    if (parsed && !at_service && is_external_web_url(*parsed)) {
        app.open_url(workspace_label(slug), url);
        return false;
    }
    if (at_service && is_browser_service_path(parsed->path())) {
        app.open_url(workspace_label(slug), url);
        return false;
    }
    if (parsed && is_allowed_navigation(slug, *parsed)) {
        return true;
    }
    if (url == "about:blank") {
        return true;
    }
    if (at_service) {
        focus_controls_window(app);
        (void)emit_text_to_controls(app, "nuvek:workspace-boundary", slug);
    }
    return false;
}

void on_workspace_new_window(const fw::App& app, const std::string& slug, const std::string& url) {
    // Service pages count as external here: a page's popup of the service opens in the browser.
    const auto parsed = fw::Url::parse(url);
    if (parsed && is_external_web_url(*parsed)) {
        app.open_url(workspace_label(slug), url);
    }
}

} // namespace nuvek
