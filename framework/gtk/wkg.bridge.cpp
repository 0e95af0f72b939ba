// The bridge's end in the web view: its message handler and its script live in a script world of
// their own, which shares the document with the page but none of its JavaScript objects. Page
// scripts and sub-frames (the script is injected into the top frame only) see neither the key nor
// the handler; the page's glue talks to this world through DOM events.
#include "gtk.backend.hpp"

namespace fw::gtk {

namespace {

void release_on_main(GtkBackend& backend, gpointer object, void (*unref)(gpointer)) {
    if (backend.on_main_thread()) {
        unref(object);
        return;
    }
    struct Pending {
        gpointer object;
        void (*unref)(gpointer);
    };
    g_idle_add_once(
        [](gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            pending->unref(pending->object);
            delete pending;
        },
        new Pending{object, unref});
}

// Answers are made in a context of the bridge's own that lives as long as the process. The engine
// lends each message a context that it drops once nothing uses it; holding that one for as long as
// a command runs (seconds, for a sign-in) kept the engine's context alive across its own clean-up.
JSCContext* reply_context() {
    static JSCContext* context = jsc_context_new(); // main thread only; never released
    return context;
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    // Decoded from this buffer in place: a copy of a document of many megabytes would be one more.
    g_string_ptr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    const std::string_view message = text ? std::string_view(text.get()) : std::string_view();
    // The answer callback's last copy may be dropped on a worker thread, but WebKit objects may only
    // be released on the main thread.
    GtkBackend* backend = native->backend;
    webkit_script_message_reply_ref(reply);
    std::shared_ptr<WebKitScriptMessageReply> owned(reply, [backend](WebKitScriptMessageReply* r) {
        release_on_main(*backend, r, [](gpointer p) {
            webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(p));
        });
    });
    native->backend->events().on_page_message(native->label, message, [owned](std::string answer) {
        g_object_ptr<JSCValue> result(jsc_value_new_string(reply_context(), answer.c_str()));
        webkit_script_message_reply_return_value(owned.get(), result.get());
    });
    return TRUE;
}

} // namespace

void install_bridge(NativeWindow& native, WebKitUserContentManager* content,
                    const std::string& world_script) {
    const AppIdentity& names = native.backend->identity();
    const char* world = names.script_world.c_str();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, names.message_handler.c_str(), world);
    const std::string received = "script-message-with-reply-received::" + names.message_handler;
    g_signal_connect(content, received.c_str(), G_CALLBACK(on_bridge_message), &native);
    WebKitUserScript* script = webkit_user_script_new_for_world(
        world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace fw::gtk
