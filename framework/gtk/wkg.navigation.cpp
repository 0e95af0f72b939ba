// The navigation policy of a window's web view. The engine's navigation decision does not say which
// frame navigates. A navigation that the window's handler would allow goes on at once. One that it
// would refuse goes on as well, named to the web process extension first, which stops it before its
// request leaves when it is the top document's (and tells us, so that the handler's reactions
// run); a top-level response for such an address is refused here too, for a top document that the
// engine loads in another web process. Navigations that the extension announced as the top
// document's (redirects, form submissions, followed links) go to the handler itself, as do all
// navigations of a window without a filter or whose web process has not reported the extension. A refused or
// failed top-level load returns the window to the last document it allowed.
#include "gtk.backend.hpp"
#include "webprocess/webprocess.messages.hpp"

#include "fw/loadable_module.hpp"

#include <sys/prctl.h>

#include <deque>
#include <filesystem>
#include <set>

namespace fw::gtk {

struct NavigationState {
    // A form (its action without the query) or a link (without the fragment), and when it was seen.
    struct Announced {
        bool form;
        std::string uri;
        gint64 time;
    };
    std::multiset<std::string> guarded;
    std::deque<std::string> redirects; // announced top-level redirect targets
    std::deque<Announced> clicks;      // forms submitted and links followed in the top frame
    std::string start_uri;
    std::string last_good;        // the last top-level document that loaded and that the handler allows
    bool extension_ready = false; // the page's web process runs the extension
    bool load_failed = false;
    bool recovery_pending = false;
    // The web process ended under a loaded page: what the window shows stays until someone loads a
    // page again, so that the failure watch, not this, decides what becomes of the window.
    bool process_ended = false;
    int recoveries = 0;
};

namespace {

constexpr std::size_t max_announced = 8;
// An announced click whose navigation a page script prevented is not matched for long.
constexpr gint64 click_life_us = 5 * G_USEC_PER_SEC;
constexpr int max_recoveries = 3;
// Web processes that crash, one after the other, before their page hears from the extension:
// the module is then taken to be what ends them (a damaged one runs as it loads).
constexpr int max_early_crashes = 2;

// The module while new web processes load it, and the crashes in a row before it reported.
struct ExtensionWatch {
    std::string module;
    int early_crashes = 0;
};

ExtensionWatch& extension_watch() {
    static ExtensionWatch watch; // main thread only
    return watch;
}

// Posted work of the windows (their reloads) comes after this: their next processes start without it.
void note_early_crash() {
    ExtensionWatch& watch = extension_watch();
    if (watch.module.empty() || ++watch.early_crashes < max_early_crashes) {
        return;
    }
    g_warning("web processes crash as they start with the web process extension %s (%d in a row): it is "
              "no longer loaded, and sub-frames go through the navigation rules",
              watch.module.c_str(), watch.early_crashes);
    // A path that every sandbox can show and that holds no module (an empty one does not do: the
    // engine binds the folder into its sandbox as given).
    webkit_web_context_set_web_process_extensions_directory(webkit_web_context_get_default(), "/dev/null");
    watch.module.clear();
}

std::string without_query(const std::string& uri) {
    return uri.substr(0, uri.find_first_of("?#"));
}

std::string without_fragment(const std::string& uri) {
    return uri.substr(0, uri.find('#'));
}

template <typename T> void push_bounded(std::deque<T>& list, T value) {
    if (list.size() >= max_announced) {
        list.pop_front();
    }
    list.push_back(std::move(value));
}

// Was this navigation announced by the web process as the top document's?
bool announced_top_level(NavigationState& state, WebKitNavigationAction* action, const std::string& uri) {
    if (webkit_navigation_action_is_redirect(action)) {
        for (auto it = state.redirects.begin(); it != state.redirects.end(); ++it) {
            if (*it == uri) {
                state.redirects.erase(it);
                return true;
            }
        }
    }
    const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
    const bool form =
        type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    if (!form && type != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        return false;
    }
    const gint64 now = g_get_monotonic_time();
    // Clicks come in time order with one lifetime: the expired ones are at the front. (Not
    // std::erase_if with a lambda: clang 14 writes the lambda's absolute source path into the debug
    // name of the reference_wrapper it makes, past -ffile-prefix-map, so builds from two folders differ.)
    while (!state.clicks.empty() && now - state.clicks.front().time > click_life_us) {
        state.clicks.pop_front();
    }
    const std::string target = form ? without_query(uri) : without_fragment(uri);
    for (auto it = state.clicks.begin(); it != state.clicks.end(); ++it) {
        if (it->form == form && it->uri == target) {
            state.clicks.erase(it);
            return true;
        }
    }
    return false;
}

void guard(NativeWindow& native, WebKitWebView* view, const std::string& uri) {
    NavigationState& state = *native.navigation;
    if (state.guarded.size() >= webprocess::max_guards) {
        state.guarded.clear(); // entries of sub-frames that got no response decision
    }
    state.guarded.insert(uri);
    // Sent before the decision's answer, on the same channel: the web process knows it in time.
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(webprocess::guard_message, g_variant_new_string(uri.c_str())), nullptr,
        nullptr, nullptr);
}

bool take_guard(NavigationState& state, const std::string& uri) {
    auto it = state.guarded.find(uri);
    if (it == state.guarded.end()) {
        return false;
    }
    state.guarded.erase(it);
    return true;
}

gboolean decide_navigation(NativeWindow& native, WebKitWebView* view, WebKitPolicyDecision* decision,
                           WebKitNavigationAction* action) {
    BackendEvents& events = native.backend->events();
    const std::string uri = request_uri(action);
    std::optional<bool> allowed;
    if (native.navigation->extension_ready && !announced_top_level(*native.navigation, action, uri)) {
        allowed = events.navigation_allowed(native.label, uri);
    }
    if (!allowed) {
        // Known to be the top document's, or no way to tell: the handler decides it.
        if (events.on_navigation(native.label, uri)) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!*allowed) {
        guard(native, view, uri);
    }
    return FALSE;
}

gboolean decide_response(NativeWindow& native, WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri == nullptr || !take_guard(*native.navigation, uri) ||
        !webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        return FALSE; // not guarded, or a sub-frame's: it loads
    }
    // A refused top document that reached this far (another web process loaded it): never shown.
    webkit_policy_decision_ignore(decision);
    (void)native.backend->events().on_navigation(native.label, uri);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        std::string uri = request_uri(webkit_navigation_policy_decision_get_navigation_action(nav));
        native->backend->events().on_new_window(native->label, uri);
        webkit_policy_decision_ignore(decision); // never a second window or popup
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return decide_navigation(*native, view, decision,
                                 webkit_navigation_policy_decision_get_navigation_action(
                                     WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return decide_response(*native, decision);
    }
    return FALSE;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        return FALSE;
    }
    const std::string name = webkit_user_message_get_name(message);
    const std::string uri = g_variant_get_string(parameters, nullptr);
    NavigationState& state = *native->navigation;
    if (name == webprocess::ready_message) {
        state.extension_ready = true;
        extension_watch().early_crashes = 0;
    } else if (name == webprocess::refused_message) {
        // Only an address refused here counts: its request was cancelled; the handler's reactions
        // (browser, sign-in, report) run now. Its answer is a refusal.
        if (take_guard(state, uri)) {
            (void)native->backend->events().on_navigation(native->label, uri);
        }
    } else if (name == webprocess::top_level_message) {
        push_bounded(state.redirects, uri);
    } else if (name == webprocess::top_form_message) {
        push_bounded(state.clicks,
                     NavigationState::Announced{true, without_query(uri), g_get_monotonic_time()});
    } else if (name == webprocess::top_link_message) {
        push_bounded(state.clicks,
                     NavigationState::Announced{false, without_fragment(uri), g_get_monotonic_time()});
    } else {
        return FALSE;
    }
    return TRUE;
}

std::optional<bool> allowed_here(NativeWindow& native, const std::string& uri) {
    return native.backend->events().navigation_allowed(native.label, uri);
}

struct Recovery {
    GtkBackend* backend;
    std::string label;
};

// Posted: the engine is not re-entered from its own signal.
void schedule_recovery(NativeWindow& native) {
    NavigationState& state = *native.navigation;
    if (state.recovery_pending || state.process_ended) {
        return;
    }
    state.recovery_pending = true;
    g_idle_add_once(
        [](gpointer data) {
            std::unique_ptr<Recovery> recovery(static_cast<Recovery*>(data));
            NativeWindow* native = recovery->backend->find(recovery->label);
            if (native == nullptr || native->view == nullptr) {
                return;
            }
            NavigationState& state = *native->navigation;
            state.recovery_pending = false;
            if (state.process_ended) {
                return;
            }
            if (state.recoveries >= max_recoveries) {
                g_warning("window %s: its last document does not load again; left as it is",
                          recovery->label.c_str());
                return;
            }
            ++state.recoveries;
            const std::string& uri = state.last_good.empty() ? state.start_uri : state.last_good;
            webkit_web_view_load_uri(native->view, uri.c_str());
        },
        new Recovery{native.backend, native.label});
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    NavigationState& state = *native->navigation;
    const gchar* raw = webkit_web_view_get_uri(view);
    const std::string uri = raw != nullptr ? raw : "";
    if (event == WEBKIT_LOAD_STARTED) {
        state.load_failed = false;
        state.process_ended = false;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        native->backend->events().on_document_replaced(native->label);
        auto allowed = allowed_here(*native, uri);
        if (allowed && !*allowed) {
            // The window shows a document it refuses (the engine followed a redirect on its own).
            webkit_web_view_stop_loading(view);
            schedule_recovery(*native);
        }
    } else if (event == WEBKIT_LOAD_FINISHED && !state.load_failed) {
        auto allowed = allowed_here(*native, uri);
        if (allowed && *allowed) {
            state.last_good = uri;
            state.recoveries = 0;
        }
    }
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const gchar* failing_uri, GError*,
                        gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    native->navigation->load_failed = true;
    const std::string uri = failing_uri != nullptr ? failing_uri : "";
    if (take_guard(*native->navigation, uri)) {
        // A refused top document that failed before its answer (another web process loaded it):
        // the handler's reactions run now.
        (void)native->backend->events().on_navigation(native->label, uri);
    }
    auto allowed = allowed_here(*native, uri);
    if (!allowed || *allowed) {
        return FALSE; // the engine's error page, under an address of the window's own
    }
    // No error page under a refused address; the document it replaced (if any) comes back.
    const gchar* shown = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_COMMITTED || shown == nullptr || *shown == '\0') {
        schedule_recovery(*native);
    }
    return TRUE;
}

void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    NavigationState& state = *static_cast<NativeWindow*>(data)->navigation;
    // The next process reports the extension anew, if it runs it at all.
    const bool reported = state.extension_ready;
    state.extension_ready = false;
    if (reason == WEBKIT_WEB_PROCESS_CRASHED && !reported) {
        note_early_crash();
    }
    // The engine ends the web process itself when a top-level load goes where it may not (a redirect
    // to file:): that window is brought back like any refused load. A process that ended under a
    // loaded page is left to the failure watch.
    if (!webkit_web_view_is_loading(view)) {
        state.process_ended = true;
    }
}

// The engine drops the address without a failure when it hands a top-level load to a process
// that cannot load it (a redirect to file:): the window is then blank and runs no script.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    const gchar* uri = webkit_web_view_get_uri(view);
    if ((uri == nullptr || *uri == '\0') && !webkit_web_view_is_loading(view) &&
        allowed_here(*native, "about:blank").has_value()) {
        schedule_recovery(*native);
    }
}

} // namespace

std::string request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

void connect_navigation(NativeWindow& native, WebKitWebView* view, const std::string& start_uri) {
    native.navigation = std::make_shared<NavigationState>();
    native.navigation->start_uri = start_uri;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &native);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &native);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &native);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &native);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), &native);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_ended), &native);
}

void reload_view(NativeWindow& native) {
    // A view whose first document never loaded (its web process ended first) has nothing to
    // reload: the engine would start a new process and load nothing in it.
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(native.view);
    if (webkit_back_forward_list_get_current_item(history) == nullptr) {
        webkit_web_view_load_uri(native.view, native.navigation->start_uri.c_str());
        return;
    }
    webkit_web_view_reload(native.view);
}

namespace {

// The module's web processes keep their memory from the user's other processes when this one does
// (it may be kept dumpable for debugging): what they hold, a session's page, matters as much.
GVariant* extension_initialization_data() {
    return g_variant_new_boolean(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0);
}

} // namespace

void install_web_process_extension() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return;
    }
    const std::filesystem::path dir = exe.parent_path();
    for (const std::filesystem::path& folder :
         {dir / webprocess::build_folder, dir / FW_GTK_WEBPROCESS_INSTALL_DIR}) {
        const std::filesystem::path module = folder / FW_GTK_WEBPROCESS_MODULE;
        if (!std::filesystem::exists(std::filesystem::symlink_status(module, ec))) {
            continue;
        }
        // The engine loads it into every web process it starts: a damaged one ends each of them as
        // it starts (the loader faults on a file cut short), and one it cannot see leaves each of
        // them without it. Either is left out instead.
        Result<std::filesystem::path> real = resolve_module_file(module);
        if (!real) {
            g_warning("the web process extension %s %s: it is not loaded, and sub-frames go through the "
                      "navigation rules",
                      module.lexically_normal().c_str(), real.error().c_str());
            return;
        }
        WebKitWebContext* context = webkit_web_context_get_default();
        const std::string path = real->parent_path().string();
        // Before any web process starts.
        webkit_web_context_add_path_to_sandbox(context, path.c_str(), TRUE);
        webkit_web_context_set_web_process_extensions_directory(context, path.c_str());
        webkit_web_context_set_web_process_extensions_initialization_user_data(
            context, extension_initialization_data());
        extension_watch().module = real->string();
        return;
    }
    g_warning("the web process extension %s was not found: sub-frames go through the navigation rules",
              FW_GTK_WEBPROCESS_MODULE);
}

} // namespace fw::gtk
