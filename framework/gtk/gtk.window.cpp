// Windows: built from a WindowSpec, addressed by label, reported to the framework when they go.
#include "gtk.backend.hpp"

#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace fw::gtk {

namespace {

Error no_window() {
    return error("window not found");
}

gboolean on_close_request(GtkWindow*, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    // TRUE keeps the window open.
    return native->backend->events().on_close_requested(native->label) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    GtkBackend* backend = native->backend;
    std::string label = native->label;
    g_signal_handlers_disconnect_by_data(native->window, native);
    g_signal_handlers_disconnect_by_data(native->menubar, native);
    if (native->view != nullptr) {
        g_signal_handlers_disconnect_by_data(native->view, native);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(native->view), native);
    }
    // The engine never answers a script that a busy web process had not run when the view went:
    // what waits is lost with the window, and reported later, as the engine would.
    for (auto& waiting : native->scripts_waiting) {
        if (*waiting) {
            auto lost = [done = std::exchange(*waiting, {})] { done(false); };
            if (!backend->post(lost)) {
                lost();
            }
        }
    }
    backend->forget(label); // releases the record (and its network session)
    backend->events().on_destroyed(label);
}

// The window's size is the web view's size from its WindowSpec plus the menu bar over it: the bar
// sits inside the window, and the view keeps the size the page is built for.
void size_for_view(NativeWindow& native) {
    int bar = 0;
    if (gtk_widget_get_visible(native.menubar)) {
        gtk_widget_measure(native.menubar, GTK_ORIENTATION_VERTICAL, -1, nullptr, &bar, nullptr, nullptr);
    }
    gtk_window_set_default_size(native.window, native.view_width, native.view_height + bar);
}

void on_menubar_shown(GObject*, GParamSpec*, gpointer data) {
    size_for_view(*static_cast<NativeWindow*>(data));
}

void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    bool active = gtk_window_is_active(GTK_WINDOW(object));
    native->backend->events().on_window_event(native->label,
                                              active ? WindowEvent::focused : WindowEvent::unfocused);
}

// The result of a script evaluated with a ScriptDone, on the main thread.
void on_script_finished(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<ScriptDone>> waiting(static_cast<std::shared_ptr<ScriptDone>*>(data));
    GErrorOut failure;
    g_object_ptr<JSCValue> value(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, failure.out()));
    if (ScriptDone done = std::exchange(**waiting, {})) { // empty once the window's end reported it
        done(value != nullptr);
    }
}

} // namespace

Status GtkBackend::create_window(const WindowSpec& spec) {
    if (find(spec.label) != nullptr) {
        return error("a window with this label exists");
    }
    auto native = std::make_unique<NativeWindow>();
    native->backend = this;
    native->label = spec.label;
    GtkWidget* window = gtk_application_window_new(app_.get());
    if (window == nullptr) {
        return error("the window could not be created");
    }
    native->window = GTK_WINDOW(window);
    // The menu bar and the menu's accelerators find the menu's actions through the window.
    gtk_widget_insert_action_group(window, menu_action_prefix, menu_actions());
    gtk_window_set_title(native->window, spec.title.c_str());
    // The icon comes from the icon theme under the application id (installed with the program).
    gtk_window_set_icon_name(native->window, g_get_prgname());
    native->view_width = static_cast<int>(spec.width);
    native->view_height = static_cast<int>(spec.height);
    WebKitWebView* view = make_web_view(*native, spec);
    if (view == nullptr) {
        gtk_window_destroy(native->window);
        return error("the web view could not be created");
    }
    native->view = view;
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(spec.min_width.value_or(-1)),
                                static_cast<int>(spec.min_height.value_or(-1)));
    // The window's own menu bar over the view: GtkApplicationWindow's built-in bar shows nothing
    // when the menu is installed after the window was realised, as the setup hook does.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GMenuModel* model = gtk_application_get_menubar(app_.get());
    g_object_ptr<GMenu> empty(g_menu_new()); // the bar takes no null model
    native->menubar =
        gtk_popover_menu_bar_new_from_model(model != nullptr ? model : G_MENU_MODEL(empty.get()));
    gtk_widget_set_visible(native->menubar, model != nullptr);
    gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);
    gtk_box_append(GTK_BOX(box), native->menubar);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(view));
    gtk_window_set_child(native->window, box);
    size_for_view(*native);
    native->view_hold = g_object_ref_ptr(view);
    native->menubar_hold = g_object_ref_ptr(native->menubar);
    NativeWindow* raw = native.get();
    windows_[spec.label] = std::move(native);
    g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), raw);
    // The menu is installed after the first windows exist: the bar appearing grows the window.
    g_signal_connect(raw->menubar, "notify::visible", G_CALLBACK(on_menubar_shown), raw);
    if (spec.visible) {
        if (spec.focus) {
            gtk_window_present(raw->window);
        } else {
            gtk_widget_set_visible(window, TRUE);
        }
    }
    return Status::success();
}

Status GtkBackend::show(const std::string& label) {
    NativeWindow* native = find(label);
    if (native == nullptr) {
        return no_window();
    }
    gtk_widget_set_visible(GTK_WIDGET(native->window), TRUE);
    return Status::success();
}

Status GtkBackend::hide(const std::string& label) {
    NativeWindow* native = find(label);
    if (native == nullptr) {
        return no_window();
    }
    gtk_widget_set_visible(GTK_WIDGET(native->window), FALSE);
    return Status::success();
}

Status GtkBackend::focus(const std::string& label) {
    NativeWindow* native = find(label);
    if (native == nullptr) {
        return no_window();
    }
    gtk_window_present(native->window);
    return Status::success();
}

Status GtkBackend::request_close(const std::string& label) {
    if (find(label) == nullptr) {
        return no_window();
    }
    // Queued: GTK drops a close asked for inside the window's own close-request, which is where
    // a close that needs no page's answer is allowed and asked for again.
    bool queued = post([this, label] {
        if (NativeWindow* native = find(label)) {
            gtk_window_close(native->window);
        }
    });
    return queued ? Status::success() : error("the main loop has ended");
}

Status GtkBackend::destroy(const std::string& label) {
    NativeWindow* native = find(label);
    if (native == nullptr) {
        return no_window();
    }
    gtk_window_destroy(native->window);
    return Status::success();
}

Result<std::string> GtkBackend::url(const std::string& label) {
    NativeWindow* native = find(label);
    if (native == nullptr || native->view == nullptr) {
        return no_window();
    }
    const gchar* uri = webkit_web_view_get_uri(native->view);
    if (uri == nullptr) {
        return error("the web view has no address");
    }
    return std::string(uri);
}

Result<bool> GtkBackend::is_fullscreen(const std::string& label) {
    NativeWindow* native = find(label);
    if (native == nullptr) {
        return no_window();
    }
    return static_cast<bool>(gtk_window_is_fullscreen(native->window));
}

Status GtkBackend::set_fullscreen(const std::string& label, bool fullscreen) {
    NativeWindow* native = find(label);
    if (native == nullptr) {
        return no_window();
    }
    if (fullscreen) {
        gtk_window_fullscreen(native->window);
    } else {
        gtk_window_unfullscreen(native->window);
    }
    return Status::success();
}

Status GtkBackend::evaluate(const std::string& label, const std::string& script) {
    return evaluate_then(label, script, {});
}

Status GtkBackend::evaluate_then(const std::string& label, const std::string& script, ScriptDone done) {
    NativeWindow* native = find(label);
    if (native == nullptr || native->view == nullptr) {
        return no_window();
    }
    GAsyncReadyCallback finished = nullptr;
    std::shared_ptr<ScriptDone>* waiting = nullptr;
    if (done) {
        // The engine answers once the web process has run the script, or has lost it to a reload or
        // the process's end; a stopped process never does, and the callback with it stays waiting.
        // The window's end does not answer it: on_destroy reports those.
        finished = on_script_finished;
        // Those answered meanwhile go (a loop: a lambda here would name its source path in the
        // executable, which two builds from two folders must not differ by).
        auto& kept = native->scripts_waiting;
        for (auto it = kept.begin(); it != kept.end();) {
            it = **it ? std::next(it) : kept.erase(it);
        }
        kept.push_back(std::make_shared<ScriptDone>(std::move(done)));
        waiting = new std::shared_ptr<ScriptDone>(kept.back());
    }
    webkit_web_view_evaluate_javascript(native->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, finished, waiting);
    return Status::success();
}

Status GtkBackend::reload(const std::string& label) {
    NativeWindow* native = find(label);
    if (native == nullptr || native->view == nullptr) {
        return no_window();
    }
    reload_view(*native);
    return Status::success();
}

} // namespace fw::gtk
