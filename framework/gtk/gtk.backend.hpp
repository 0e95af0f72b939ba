// The GTK 4 + WebKitGTK backend. Internal to framework/gtk.
#pragma once

#include "fw/backend.hpp"
#include "glib_ptr.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fw::gtk {

class GtkBackend;
struct NavigationState; // wkg.navigation.cpp

// One window with its web view; lives until the window is destroyed.
struct NativeWindow {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWindow* window = nullptr;   // owned by GTK (the application holds it)
    WebKitWebView* view = nullptr; // in the window's box, under the menu bar
    GtkWidget* menubar = nullptr;  // GtkPopoverMenuBar, in the window's box
    int view_width = 0;            // the web view's size as the WindowSpec gives it
    int view_height = 0;
    g_object_ptr<WebKitNetworkSession> session;
    // The window drops its child before "destroy" is emitted: this keeps the view alive until
    // the record goes, so that its handlers can still be disconnected (released before session).
    g_object_ptr<WebKitWebView> view_hold;
    g_object_ptr<GtkWidget> menubar_hold; // likewise, for the bar's handler
    std::shared_ptr<NavigationState> navigation;
    // The ScriptDone of every script handed to the page, shared with the engine's callback: whichever
    // comes first reports and leaves it empty (see evaluate_then).
    std::vector<std::shared_ptr<ScriptDone>> scripts_waiting;
};

class GtkBackend : public Backend {
public:
    GtkBackend();
    ~GtkBackend() override;

    bool post(std::function<void()> task) override;
    bool on_main_thread() const override;
    Result<bool> start(const AppIdentity& identity, const std::string& app_id, const std::string& app_name,
                       BackendEvents& events) override;
    int run() override;
    void quit(int code) override;
    Status create_window(const WindowSpec& spec) override;
    Status show(const std::string& label) override;
    Status hide(const std::string& label) override;
    Status focus(const std::string& label) override;
    Status request_close(const std::string& label) override;
    Status destroy(const std::string& label) override;
    Result<std::string> url(const std::string& label) override;
    Result<bool> is_fullscreen(const std::string& label) override;
    Status set_fullscreen(const std::string& label, bool fullscreen) override;
    Status evaluate(const std::string& label, const std::string& script) override;
    Status evaluate_then(const std::string& label, const std::string& script, ScriptDone done) override;
    Status reload(const std::string& label) override;
    Status set_menu(const Menu& menu) override;
    void save_dialog(const std::string& label, const std::string& suggested_name,
                     std::function<void(std::optional<std::string>)> done) override;
    void open_uri(const std::string& uri, std::function<void(Status)> done) override;

    BackendEvents& events() { return *events_; }
    const AppIdentity& identity() const { return identity_; }
    GtkApplication* application() { return app_.get(); }
    // The menu's actions, under menu_action_prefix in every window (menu.cpp).
    GActionGroup* menu_actions() { return G_ACTION_GROUP(menu_actions_.get()); }
    NativeWindow* find(const std::string& label);
    void require_main_thread(const char* what) const;
    NativeWindow* active_window();
    void forget(const std::string& label);
    std::vector<std::string> labels() const;
    void command_line(GApplicationCommandLine* command_line);
    // The running instance was activated over D-Bus.
    void activated();

private:
    g_object_ptr<GtkApplication> app_;
    g_object_ptr<GSimpleActionGroup> menu_actions_{g_simple_action_group_new()};
    AppIdentity identity_;
    BackendEvents* events_ = nullptr;
    std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
    std::thread::id main_thread_;
    std::atomic<bool> loop_ended_{false};
    bool started_ = false;
    int exit_code_ = 0;
};

// Parts of the backend in files of their own.
void register_app_scheme(BackendEvents& events, const std::string& scheme);
void install_bridge(NativeWindow& native, WebKitUserContentManager* content, const std::string& world_script);
WebKitWebView* make_web_view(NativeWindow& native, const WindowSpec& spec);
void install_web_process_extension(); // before the first web view
void connect_navigation(NativeWindow& native, WebKitWebView* view, const std::string& start_uri);
void reload_view(NativeWindow& native);
std::string request_uri(WebKitNavigationAction* action);
// The menu's actions live in a group of the windows' own rather than in the application's ("app")
// or a window's ("win") group, which GtkApplication exports on the session bus for any process there
// to activate.
inline constexpr const char* menu_action_prefix = "menu";
Status install_menu(GtkBackend& backend, const Menu& menu);
// Over `parent` and modal to it (none: a dialog of its own).
void run_save_dialog(GtkWindow* parent, const std::string& suggested_name,
                     std::function<void(std::optional<std::string>)> done);
void start_test_control(GtkBackend& backend); // test builds only; a no-op otherwise

} // namespace fw::gtk
