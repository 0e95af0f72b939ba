/*
 * Builds and runs the reference GTK application. main creates the GtkApplication: its startup
 * signal registers the page scheme and the control channel, and its activate signal opens the
 * control window unless one is already registered. Reference tracks each window's web view by
 * label in views_. new_window adds the entry and connects the window's destroy signal to
 * on_destroy, which removes it through forget, so entries leave the map only when their windows
 * are destroyed. The control window gets a reply-capable message handler in a named script world
 * plus the bridge and glue scripts. Plain windows get only a URL and, unless sessions are shared,
 * a network session of their own.
 */
#include "reference.hpp"

#include "app_config.hpp"

#include "fw/bridge_scripts.hpp"

#include <cstdlib>

namespace bench {

namespace {

// The host's answer to get_installation, in the bridge's envelope; the reference answers every
// call with it.
constexpr const char* fixed_answer = R"({"ok":true,"value":{"platform":"linux","automaticUpdates":true}})";

// Answered as the host answers: the text as the reply's error message, which the bridge's script
// reads as the answer.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
    // Every message gets the same JSON, whatever its name or body, so the reference does no bridge
    // work beyond replying.
    webkit_script_message_reply_return_error_message(reply, fixed_answer);
    // Returning TRUE tells WebKit this handler has taken the message and answers it through the
    // reply.
    return TRUE;
}

// Into the page's own world when `world` is null.
void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
    // Both kinds of script go into the top frame only and run at document start, before the page's
    // content is loaded.
    WebKitUserScript* script =
        world != nullptr
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                               nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference once the script is added, so dropping this one
    // leaves the manager as the script's only holder.
    webkit_user_script_unref(script);
}

// Allocated once per window and owned by that window's destroy handler; it carries what on_destroy
// needs to remove the window's map entry.
struct WindowEntry {
    Reference* reference;
    std::string label;
};

void on_destroy(GtkWidget*, gpointer data) {
    // The unique_ptr frees the entry when the handler returns; destroy runs once per window, so
    // each entry is freed once.
    std::unique_ptr<WindowEntry> entry(static_cast<WindowEntry*>(data));
    entry->reference->forget(entry->label);
}

} // namespace

GtkWindow* Reference::new_window(const std::string& label, const char* title, int width, int height,
                                 WebKitWebView* view) {
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_window_set_title(window, title);
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_child(window, GTK_WIDGET(view));
    // operator[] overwrites an existing entry with the same label; open_plain refuses duplicates
    // before this point, open_controls does not check.
    views_[label] = view;
    auto* entry = new WindowEntry{this, label};
    // The window, not the caller, now decides when the entry goes: close only destroys the window
    // and relies on this handler to update views_.
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry);
    return window;
}

void Reference::open_controls() {
    g_object_ptr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The page's glue and the bridge's end in its own world, as the host has them.
    // The bridge's end has a fixed key.
    const fw::AppIdentity& names = nuvek::app_identity();
    const char* world = names.script_world.c_str();
    // Registered with reply in the named world, so only scripts in that world reach the handler;
    // the signal detail built next must carry the same handler name or on_bridge_message never
    // runs.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), names.message_handler.c_str(), world);
    const std::string received = "script-message-with-reply-received::" + names.message_handler;
    g_signal_connect(content.get(), received.c_str(), G_CALLBACK(on_bridge_message), nullptr);
    // The world script is added before the glue, which goes into the page's own world because its
    // world argument is null.
    add_script(content.get(), fw::bridge_world_script(names, "00112233445566778899aabbccddeeff"), world);
    add_script(content.get(), fw::bridge_glue_script(names), nullptr);
    g_object_ptr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Built with g_object_new so the content manager and the settings are both fixed at
    // construction.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(),
                                              "settings", settings.get(), nullptr));
    // Loading before the window is shown starts the web process before the window's first frame.
    GtkWindow* window = new_window("controls", "NUVEK", 820, 640, view);
    webkit_web_view_load_uri(view, names.page_url("index.html").c_str());
    gtk_window_present(window);
}

namespace {

// A network session with its own data folder and cookie file, as the host gives each workspace;
// none (WebKit's default session) when BENCH_REFERENCE_SESSIONS is "shared".
WebKitNetworkSession* own_session(const std::string& label) {
    // Any value other than "shared", including an unset variable, gives the window a session of
    // its own.
    const char* mode = std::getenv("BENCH_REFERENCE_SESSIONS");
    if (mode != nullptr && std::string(mode) == "shared") {
        return nullptr;
    }
    // Numbers the folders so a reopened label gets a fresh one: opening "work", closing it and
    // opening it again gives work-1, then work-2.
    static int opened = 0;
    g_string_ptr dir(g_build_filename(g_get_user_data_dir(), "nuvek-bench-reference",
                                      (label + "-" + std::to_string(++opened)).c_str(), nullptr));
    g_string_ptr data(g_build_filename(dir.get(), "data", nullptr));
    g_string_ptr cache(g_build_filename(dir.get(), "cache", nullptr));
    g_string_ptr cookies(g_build_filename(dir.get(), "cookies.sqlite", nullptr));
    // The caller owns the returned session; open_plain holds it in a g_object_ptr.
    WebKitNetworkSession* session = webkit_network_session_new(data.get(), cache.get());
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                 cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return session;
}

} // namespace

// Returns false for a label that is already open, true once the new window is presented.
bool Reference::open_plain(const std::string& label, const std::string& url) {
    if (views_.contains(label)) {
        return false;
    }
    g_object_ptr<WebKitNetworkSession> session(own_session(label));
    auto* view = WEBKIT_WEB_VIEW(
        session ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session.get(), nullptr)
                : webkit_web_view_new());
    GtkWindow* window = new_window(label, label.c_str(), 1440, 900, view);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_window_present(window);
    return true;
}

// Only destroys the window; the label stays in views_ until the destroy handler calls forget.
bool Reference::close(const std::string& label) {
    auto it = views_.find(label);
    if (it == views_.end()) {
        return false;
    }
    // The window is found as the view's ancestor, because only the view is stored.
    gtk_window_destroy(GTK_WINDOW(gtk_widget_get_ancestor(GTK_WIDGET(it->second), GTK_TYPE_WINDOW)));
    return true;
}

// nullptr for an unknown label, which callers use as the check for whether a window exists.
WebKitWebView* Reference::view(const std::string& label) const {
    auto it = views_.find(label);
    return it != views_.end() ? it->second : nullptr;
}

} // namespace bench

namespace {

void on_activate(GtkApplication*, gpointer data) {
    auto* reference = static_cast<bench::Reference*>(data);
    // Repeated activate signals do not create a second control window while one is registered.
    if (reference->view("controls") == nullptr) {
        reference->open_controls();
    }
}

void on_startup(GApplication*, gpointer data) {
    // startup is emitted before activate, so the scheme is registered before open_controls loads
    // its page from it.
    bench::register_app_scheme();
    bench::start_control_channel(*static_cast<bench::Reference*>(data));
}

} // namespace

int main(int argc, char** argv) {
    bench::g_object_ptr<GtkApplication> app(
        gtk_application_new("space.zemcorp.nuvek.bench.reference", G_APPLICATION_DEFAULT_FLAGS));
    // Lives on main's stack, so the pointer both handlers receive stays valid for the whole of
    // g_application_run.
    bench::Reference reference(app.get());
    g_signal_connect(app.get(), "startup", G_CALLBACK(on_startup), &reference);
    g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &reference);
    return g_application_run(G_APPLICATION(app.get()), argc, argv);
}
