// The benchmark driver's channel into the reference program: one JSON request per line on the Unix
// socket named by NUVEK_TEST_CONTROL, one JSON answer per line, in order, as the host's test build
// answers them.
#include "reference.hpp"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace bench {

namespace {

// One per accepted socket, created in on_incoming and deleted in on_line when reading ends; it
// holds the socket and a line reader over its input across any number of requests.
struct Connection {
    Reference* reference;
    g_object_ptr<GSocketConnection> socket;
    g_object_ptr<GDataInputStream> input;
};

// Declared ahead because on_eval_done resumes reading before read_next is defined.
void read_next(Connection* connection);

void send(Connection* connection, const nlohmann::json& answer) {
    // No indentation keeps each answer on one line; the replace handler substitutes invalid UTF-8
    // instead of throwing, so odd strings from a page still produce an answer.
    std::string line = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection->socket.get()));
    // Written synchronously, so each answer is complete on the socket before the next read is
    // started.
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

// Finishes an eval started by handle, sends its answer and only then reads the next line, which
// keeps one request in flight per connection and answers in request order.
void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    GError* err = nullptr;
    g_object_ptr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err));
    if (!value) {
        send(connection, {{"ok", false}, {"error", err != nullptr ? err->message : "unknown error"}});
        g_clear_error(&err);
    } else if (jsc_value_is_undefined(value.get())) {
        send(connection, {{"ok", true}, {"value", nullptr}});
    } else {
        g_string_ptr json(jsc_value_to_json(value.get(), 0));
        // Parsed without exceptions: a null JSON text is read as "null", and text that does not
        // parse becomes a null value instead of an error.
        nlohmann::json parsed = nlohmann::json::parse(json ? json.get() : "null", nullptr, false);
        send(connection, {{"ok", true}, {"value", parsed.is_discarded() ? nlohmann::json() : parsed}});
    }
    read_next(connection);
}

// Answers one request; false when the answer comes later (script evaluation).
bool handle(Connection* connection, const std::string& line) {
    Reference& reference = *connection->reference;
    // A line that is not JSON gives a discarded value, which fails is_object and is answered as
    // malformed.
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
        send(connection, {{"ok", false}, {"error", "malformed request"}});
        return true;
    }
    const std::string op = request["op"];
    // A missing label becomes the empty string, which finds no window unless one was opened under
    // that label.
    const std::string label = request.value("label", "");
    if (op == "windows") {
        nlohmann::json list = nlohmann::json::array();
        // The map is ordered, so windows are listed sorted by label.
        for (const auto& [l, view] : reference.views()) {
            const char* uri = webkit_web_view_get_uri(view);
            list.push_back({{"label", l}, {"url", uri != nullptr ? uri : ""}});
        }
        send(connection, {{"ok", true}, {"value", list}});
        return true;
    }
    if (op == "open" || op == "close") {
        // open defaults to about:blank; one error text covers both failures, an existing label for
        // open and an unknown one for close.
        bool done = op == "open" ? reference.open_plain(label, request.value("url", "about:blank"))
                                 : reference.close(label);
        send(connection, done ? nlohmann::json{{"ok", true}}
                              : nlohmann::json{{"ok", false}, {"error", "no such window, or one exists"}});
        return true;
    }
    if (op == "eval") {
        WebKitWebView* view = reference.view(label);
        if (view == nullptr) {
            send(connection, {{"ok", false}, {"error", "window not found"}});
            return true;
        }
        std::string script = request.value("script", "");
        // A script containing "return" anywhere is sent as a function body unchanged; otherwise it
        // is wrapped as an expression, so "document.title" becomes "return (document.title);".
        std::string body = script.find("return") != std::string::npos ? script : "return (" + script + ");";
        webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()),
                                                       nullptr, nullptr, nullptr, nullptr, on_eval_done,
                                                       connection);
        // false tells on_line not to read on; on_eval_done starts the next read after answering.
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
    // A null line means end of stream or a read error; either ends the connection.
    if (!line) {
        delete connection; // the driver closed its end
        return;
    }
    if (handle(connection, line.get())) {
        read_next(connection);
    }
}

// Starts one asynchronous line read whose completion lands in on_line; reads are only re-armed
// after an answer, never in parallel.
void read_next(Connection* connection) {
    g_data_input_stream_read_line_async(connection->input.get(), G_PRIORITY_DEFAULT, nullptr, on_line,
                                        connection);
}

gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
    auto* connection =
        new Connection{static_cast<Reference*>(data),
                       g_object_ptr<GSocketConnection>(G_SOCKET_CONNECTION(g_object_ref(socket))), nullptr};
    connection->input.reset(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket))));
    read_next(connection);
    return TRUE;
}

} // namespace

void start_control_channel(Reference& reference) {
    const char* path = std::getenv("NUVEK_TEST_CONTROL");
    // An unset or empty variable leaves the program without a control channel.
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    // Removes a socket file left by an earlier run, which would otherwise make binding the address
    // fail.
    g_unlink(path);
    static GSocketService* service = g_socket_service_new(); // lives as long as the process
    g_object_ptr<GSocketAddress> address(g_unix_socket_address_new(path));
    GError* err = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
        g_printerr("control channel unavailable: %s\n", err->message);
        g_clear_error(&err);
        return;
    }
    // The handler is connected before the service starts, so no connection arrives unhandled.
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &reference);
    g_socket_service_start(service);
}

} // namespace bench
