// The navigation and new-window policy of a workspace window's web view.
#include "auth_broker/sign_in.hpp"
#include "controls.hpp"
#include "page_events.hpp"
#include "service_url.hpp"
#include "workspaces/workspace_windows.hpp"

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

namespace {

// What a top-level navigation of a workspace window leads to; the first matching rule decides.
enum class Step { sign_in, browser, allow, boundary, refuse };

Step workspace_navigation_step(const std::string& slug, const std::optional<fw::Url>& parsed,
                               const std::string& url) {
    const bool at_service = parsed && is_service_origin(*parsed);
    if (at_service && parsed->path() == "/api/auth/qav/authorize") {
        return Step::sign_in;
    }
    if (parsed && !at_service && is_external_web_url(*parsed)) {
        return Step::browser;
    }
    if (at_service && is_browser_service_path(parsed->path())) {
        return Step::browser;
    }
    if (parsed && is_allowed_navigation(slug, *parsed)) {
        return Step::allow;
    }
    if (url == "about:blank") {
        return Step::allow;
    }
    return at_service ? Step::boundary : Step::refuse;
}

} // namespace

bool on_workspace_navigation(const fw::App& app, const std::string& slug, const std::string& url) {
    switch (workspace_navigation_step(slug, fw::Url::parse(url), url)) {
    case Step::sign_in:
        spawn_desktop_sign_in(app, slug, url);
        return false;
    case Step::browser:
        (void)app.open_url(workspace_label(slug), url);
        return false;
    case Step::allow:
        return true;
    case Step::boundary:
        focus_controls_window(app);
        (void)emit_text_to_controls(app, events::workspace_boundary, slug);
        return false;
    case Step::refuse:
        break;
    }
    return false;
}

bool workspace_navigation_allowed(const std::string& slug, const std::string& url) {
    return workspace_navigation_step(slug, fw::Url::parse(url), url) == Step::allow;
}

void on_workspace_new_window(const fw::App& app, const std::string& slug, const std::string& url) {
    // Service pages count as external here: a page's popup of the service opens in the browser.
    const auto parsed = fw::Url::parse(url);
    if (parsed && is_external_web_url(*parsed)) {
        app.open_url(workspace_label(slug), url);
    }
}

} // namespace nuvek
