// The embedded pages, served under nuvek://app/ from the asset table with their security headers.
#include "gtk.backend.hpp"

#include <libsoup/soup.h>

namespace fw::gtk {

namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* events = static_cast<BackendEvents*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* guri = uri != nullptr ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    std::string path;
    bool right_host = false;
    if (guri != nullptr) {
        const char* h = g_uri_get_host(guri);
        right_host = h != nullptr && std::string(h) == "app";
        path = g_uri_get_path(guri);
        g_uri_unref(guri);
    }
    std::optional<AssetResponse> asset =
        right_host ? events->asset(path.empty() || path == "/" ? "/index.html" : path) : std::nullopt;
    if (!asset) {
        finish_not_found(request);
        return;
    }
    auto* owned = new std::string(std::move(asset->bytes));
    const auto length = static_cast<gint64>(owned->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    g_object_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    g_object_ptr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void register_app_scheme(BackendEvents& events) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "nuvek", on_app_request, &events, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "nuvek");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "nuvek");
}

} // namespace fw::gtk
