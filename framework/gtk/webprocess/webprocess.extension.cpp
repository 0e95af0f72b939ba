// The web process half of top-level navigation: the UI process cannot tell a sub-frame's navigation
// from the top document's when it decides, so it lets a refused one go on and names it here; the
// top document's request for such an address is then turned into one that fails before anything is
// sent, and reported back.
// Also announces the top-level navigations that this process sees before their decision, and keeps
// the process's memory private when the UI process keeps its own.
#include "glib_ptr.hpp"
#include "webprocess.messages.hpp"

#include <webkit/webkit-web-process-extension.h>

#include <sys/prctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace {

// Addresses named by the UI process, per page.
struct Guards {
    std::multiset<std::string> uris;
};

Guards& guards_of(WebKitWebPage* page) {
    auto* guards = static_cast<Guards*>(g_object_get_data(G_OBJECT(page), "fw-guards"));
    if (guards == nullptr) {
        guards = new Guards;
        g_object_set_data_full(G_OBJECT(page), "fw-guards", guards,
                               [](gpointer p) { delete static_cast<Guards*>(p); });
    }
    return *guards;
}

void tell_view(WebKitWebPage* page, const char* name, const std::string& uri) {
    // The message is floating; sending takes it.
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(name, g_variant_new_string(uri.c_str())), nullptr, nullptr, nullptr);
}

// A request for the top document. Fetch metadata is set by the engine (scripts cannot set it);
// addresses without it (about:, data:, blob:) are the top document's when the page is loading
// that very address.
bool is_top_document(WebKitWebPage* page, WebKitURIRequest* request, const std::string& uri) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* dest = headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    if (dest != nullptr) {
        return std::strcmp(dest, "document") == 0;
    }
    const char* page_uri = webkit_web_page_get_uri(page);
    return page_uri != nullptr && uri == page_uri;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                         gpointer) {
    const char* raw = webkit_uri_request_get_uri(request);
    if (raw == nullptr) {
        return FALSE;
    }
    const std::string uri = raw; // the request's own text changes below
    const bool top = is_top_document(page, request, uri);
    Guards& guards = guards_of(page);
    auto guarded = guards.uris.find(uri);
    if (guarded != guards.uris.end()) {
        guards.uris.erase(guarded);
        if (top) {
            tell_view(page, fw::gtk::webprocess::refused_message, uri);
            // Sent nowhere: an address of a scheme nobody serves fails the load, and the document
            // shown stays (a cancelled request would make the engine show an empty one).
            webkit_uri_request_set_uri(request, fw::gtk::webprocess::refused_uri);
            return FALSE;
        }
        return FALSE; // a sub-frame's: it loads
    }
    // A redirect of the top document is decided after this: say it is the top document's.
    if (top && redirected != nullptr) {
        tell_view(page, fw::gtk::webprocess::top_level_message, uri);
    }
    return FALSE;
}

// A form that a user or script submits into the top frame; announced before the submission's
// navigation is decided, so that its request is judged as the top document's.
void on_will_send_submit_event(WebKitWebFormManager*, JSCValue* form, WebKitFrame*, WebKitFrame* target,
                               gpointer data) {
    auto* page = static_cast<WebKitWebPage*>(data);
    if (target == nullptr || !webkit_frame_is_main_frame(target) || !jsc_value_is_object(form)) {
        return;
    }
    fw::g_object_ptr<JSCValue> action(jsc_value_object_get_property(form, "action"));
    if (action && jsc_value_is_string(action.get())) {
        fw::g_string_ptr text(jsc_value_to_string(action.get()));
        tell_view(page, fw::gtk::webprocess::top_form_message, text.get());
    }
}

// Links followed in the top frame, announced from their click (before the navigation is decided),
// so that a link to another site is judged, and refused, before the engine hands it to a new web
// process. The script runs in a world of its own: page scripts neither see nor call it.
constexpr const char* link_script = R"js(
addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a[href], area[href]") : null;
    const target = link ? (link.getAttribute("target") || "").toLowerCase() : "";
    if (link && (target === "" || target === "_self" || target === "_top" || target === "_parent")) {
        __fwLinkFollowed(link.href);
    }
}, true);
)js";

WebKitWebProcessExtension* the_extension = nullptr;

void on_link_followed(const char* href, gpointer data) {
    const auto page_id = static_cast<guint64>(reinterpret_cast<std::uintptr_t>(data));
    WebKitWebPage* page = webkit_web_process_extension_get_page(the_extension, page_id);
    if (page != nullptr && href != nullptr) {
        tell_view(page, fw::gtk::webprocess::top_link_message, href);
    }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) {
        return;
    }
    fw::g_object_ptr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    auto* page_id = reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(webkit_web_page_get_id(page)));
    fw::g_object_ptr<JSCValue> function(jsc_value_new_function(context.get(), "__fwLinkFollowed",
                                                               G_CALLBACK(on_link_followed), page_id, nullptr,
                                                               G_TYPE_NONE, 1, G_TYPE_STRING));
    jsc_context_set_value(context.get(), "__fwLinkFollowed", function.get());
    fw::g_object_ptr<JSCValue> evaluated(jsc_context_evaluate(context.get(), link_script, -1));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), fw::gtk::webprocess::guard_message) != 0) {
        return FALSE;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        Guards& guards = guards_of(page);
        // Bounded: entries of sub-frames whose request came before the guard are never taken.
        if (guards.uris.size() >= fw::gtk::webprocess::max_guards) {
            guards.uris.clear();
        }
        guards.uris.insert(g_variant_get_string(parameters, nullptr));
    }
    return TRUE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
    // The view relies on this process to stop refused top-level requests only once it has heard.
    tell_view(page, fw::gtk::webprocess::ready_message, "");
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    g_signal_connect(webkit_web_page_get_form_manager(page, nullptr), "will-send-submit-event",
                     G_CALLBACK(on_will_send_submit_event), page);
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

// Not dumpable: no core dump, and no debugger or /proc read of its memory by the user's other
// processes, which would find there what the pages hold.
void keep_memory_private(const GVariant* initialization_data) {
    auto* data = const_cast<GVariant*>(initialization_data);
    if (data == nullptr || !g_variant_is_of_type(data, fw::gtk::webprocess::private_memory_type) ||
        !g_variant_get_boolean(data)) {
        return;
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        g_warning("the web process could not be made non-dumpable: %s", g_strerror(errno));
    }
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension* extension,
                                                       const GVariant* initialization_data) {
    keep_memory_private(initialization_data);
    the_extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    // Lives as long as the process.
    WebKitScriptWorld* world = webkit_script_world_new_with_name("fw-navigation");
    g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
