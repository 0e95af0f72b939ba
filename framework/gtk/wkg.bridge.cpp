// The bridge's end in the web view: its message handler and its script live in a script world of
// their own, which shares the document with the page but none of its JavaScript objects. Page
// scripts and sub-frames (the script is injected into the top frame only) see neither the key nor
// the handler; the page's glue talks to this world through DOM events.
#include "gtk.backend.hpp"

namespace fw::gtk {

namespace {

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
        (void)run_on_main_thread(*backend, [r] { webkit_script_message_reply_unref(r); });
    });
    // The answer travels as the reply's error text, which the bridge's script reads as the answer.
    // A value reply goes through a JavaScriptCore string of the UI process, and the engine frees
    // some of those twice (libpas "Alloc bit not set" panics under the bridge's traffic); the text
    // reply makes no script value on this side at all.
    native->backend->events().on_page_message(native->label, message, [owned, backend](std::string answer) {
        backend->require_main_thread("a bridge answer");
        webkit_script_message_reply_return_error_message(owned.get(), answer.c_str());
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
