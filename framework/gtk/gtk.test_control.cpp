// Test builds only: a control channel on a Unix socket that lets end-to-end tests evaluate script
// in a window, list windows, trigger menu items and request a close. The product has none of it.
#include "gtk.backend.hpp"

#ifdef FW_TEST_CONTROL

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace fw::gtk {

namespace {

// One per accepted client, created in on_incoming and deleted in on_line once the client closes
// its end; it holds its own socket reference so the connection outlives the incoming signal.
struct Connection {
    GtkBackend* backend;
    g_object_ptr<GSocketConnection> socket;
    g_object_ptr<GDataInputStream> input;
};

// Declared early because on_eval_done resumes reading before read_next is defined.
void read_next(Connection* connection);

void send(Connection* connection, const nlohmann::json& answer) {
    // One compact JSON object per line; the replace handler substitutes invalid UTF-8 in strings
    // instead of throwing.
    std::string line = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection->socket.get()));
    // Synchronous: with no cancellable this blocks until the whole line is written.
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

// Heap-allocated per eval request, carried through WebKit's user data and freed by on_eval_done.
struct EvalJob {
    Connection* connection;
};

// Reading stays paused while a script runs (handle returned false), so answers keep request order;
// this sends the single answer and then resumes the read loop.
void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalJob> job(static_cast<EvalJob*>(data));
    GErrorOut err;
    g_object_ptr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, err.out()));
    if (!value) {
        send(job->connection, {{"ok", false}, {"error", err.message()}});
    } else if (jsc_value_is_undefined(value.get())) {
        send(job->connection, {{"ok", true}, {"value", nullptr}});
    } else {
        g_string_ptr json(jsc_value_to_json(value.get(), 0));
        // Parsing without exceptions yields a discarded value on bad text, which becomes null
        // below; a value with no JSON form also ends as null.
        nlohmann::json parsed = nlohmann::json::parse(json ? json.get() : "null", nullptr, false);
        send(job->connection, {{"ok", true}, {"value", parsed.is_discarded() ? nlohmann::json() : parsed}});
    }
    read_next(job->connection);
}

// Answers one request; false when the answer comes later (script evaluation).
bool handle(Connection* connection, const std::string& line) {
    GtkBackend& backend = *connection->backend;
    // Invalid JSON gives a discarded value, which is not an object and so is answered as
    // malformed.
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
        send(connection, {{"ok", false}, {"error", "malformed request"}});
        return true;
    }
    std::string op = request["op"];
    std::string label = request.value("label", "");
    if (op == "windows") {
        nlohmann::json list = nlohmann::json::array();
        // Windows without a view report an empty url and responsive false.
        for (const auto& l : backend.labels()) {
            NativeWindow* native = backend.find(l);
            const char* uri = native->view != nullptr ? webkit_web_view_get_uri(native->view) : nullptr;
            list.push_back(
                {{"label", l},
                 {"url", uri != nullptr ? uri : ""},
                 {"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(native->window)))},
                 {"focused", static_cast<bool>(gtk_window_is_active(native->window))},
                 {"fullscreen", static_cast<bool>(gtk_window_is_fullscreen(native->window))},
                 {"responsive",
                  native->view != nullptr && webkit_web_view_get_is_web_process_responsive(native->view)}});
        }
        send(connection, {{"ok", true}, {"value", list}});
        return true;
    }
    if (op == "menu") {
        // The id is passed on unchecked; the answer is ok whatever the handler does.
        backend.events().on_menu(request.value("id", ""));
        send(connection, {{"ok", true}});
        return true;
    }
    if (op == "close") {
        // request_close only posts the close to the main loop, so ok means queued, not closed.
        Status closed = backend.request_close(label);
        send(connection, closed ? nlohmann::json{{"ok", true}}
                                : nlohmann::json{{"ok", false}, {"error", closed.error()}});
        return true;
    }
    if (op == "eval") {
        NativeWindow* native = backend.find(label);
        if (native == nullptr || native->view == nullptr) {
            send(connection, {{"ok", false}, {"error", "window not found"}});
            return true;
        }
        std::string script = request.value("script", "");
        // Example: "document.title" becomes "return (document.title);", while any script
        // containing "return" anywhere, even inside a string, is used unchanged as the function
        // body.
        std::string body = script.find("return") != std::string::npos ? script : "return (" + script + ");";
        // A named script world (the bridge's own, say) instead of the page's.
        std::string world = request.value("world", "");
        webkit_web_view_call_async_javascript_function(
            native->view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
            world.empty() ? nullptr : world.c_str(), nullptr, nullptr, on_eval_done, new EvalJob{connection});
        // The answer and the next read both come from on_eval_done.
        return false;
    }
    send(connection, {{"ok", false}, {"error", "unknown op"}});
    return true;
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    gsize length = 0;
    g_string_ptr line(
        g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr));
    // A null line means end of stream or a read error; deleting releases the socket and stream.
    if (!line) {
        delete connection; // the test closed its end
        return;
    }
    // false means on_eval_done will call read_next itself.
    if (handle(connection, line.get())) {
        read_next(connection);
    }
}

void read_next(Connection* connection) {
    g_data_input_stream_read_line_async(connection->input.get(), G_PRIORITY_DEFAULT, nullptr, on_line,
                                        connection);
}

gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
    // The service's connection is only lent for the signal, so a reference is taken; the input
    // stream is wrapped afterwards from that socket.
    auto* connection = new Connection{static_cast<GtkBackend*>(data), g_object_ref_ptr(socket), nullptr};
    connection->input.reset(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket))));
    read_next(connection);
    // TRUE claims the connection so no other handler takes it.
    return TRUE;
}

} // namespace

void start_test_control(GtkBackend& backend) {
    const std::string& variable = backend.identity().test_control_variable;
    // The environment variable's name comes from the identity; an empty name, an unset variable or
    // an empty value leaves the channel off.
    const char* path = variable.empty() ? nullptr : std::getenv(variable.c_str());
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    // Binding fails on an existing file, so a socket file left at the path is removed first.
    g_unlink(path);
    // Static: a second call reuses this service and adds another address to it.
    static GSocketService* service = g_socket_service_new(); // lives as long as the process
    g_object_ptr<GSocketAddress> address(g_unix_socket_address_new(path));
    GErrorOut err;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, err.out())) {
        g_printerr("test control channel unavailable: %s\n", err.message().c_str());
        return;
    }
    // The backend is passed by address and must outlive the service.
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &backend);
    g_socket_service_start(service);
}

} // namespace fw::gtk

#else

namespace fw::gtk {

// Builds without the control channel keep the same entry point as a no-op.
void start_test_control(GtkBackend&) {}

} // namespace fw::gtk

#endif
