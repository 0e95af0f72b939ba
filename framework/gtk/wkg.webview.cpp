// The web view of a window: its storage, bridge, injected scripts, rendering policy and the
// new-window and process-failure reports (navigation: wkg.navigation.cpp).
#include "gtk.backend.hpp"

#include <filesystem>

namespace fw::gtk {

namespace {

// A scripted window.open comes here without a new-window policy decision (only links with a target
// get one): it is reported the same way, and no second view is ever made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    native->backend->events().on_new_window(native->label, request_uri(action));
    return nullptr;
}

void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    native->backend->events().on_process_failed(native->label, static_cast<int>(reason));
}

WebKitNetworkSession* session_for(const WindowSpec& spec) {
    if (!spec.data_directory) {
        return nullptr;
    }
    // Cookies and browser storage of this window stay in its own folder.
    std::filesystem::path dir = *spec.data_directory;
    WebKitNetworkSession* session =
        webkit_network_session_new((dir / "data").c_str(), (dir / "cache").c_str());
    WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(session);
    webkit_cookie_manager_set_persistent_storage(cookies, (dir / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return session;
}

} // namespace

WebKitWebView* make_web_view(GtkBackend& backend, NativeWindow& native, const WindowSpec& spec) {
    g_object_ptr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    install_bridge(native, content.get(), spec.bridge_world_script);
    if (!spec.initialization_script.empty()) {
        WebKitUserScript* script =
            webkit_user_script_new(spec.initialization_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }
    g_object_ptr<WebKitSettings> settings(webkit_settings_new());
    // Browser arguments are interpreted: "--disable-gpu" means software rendering.
    bool software = spec.additional_browser_args.find("--disable-gpu") != std::string::npos;
    if (software) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    native.session.reset(session_for(spec));
    WebKitNetworkSession* session =
        native.session ? native.session.get() : webkit_network_session_get_default();
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager",
                                     content.get(), "settings", settings.get(), nullptr));
    if (view == nullptr) {
        return nullptr;
    }
    std::string uri = spec.external_url ? spec.url : native.backend->identity().page_url(spec.url);
    connect_navigation(native, view, uri);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &native);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), &native);
    webkit_web_view_load_uri(view, uri.c_str());
    (void)backend;
    return view;
}

} // namespace fw::gtk
