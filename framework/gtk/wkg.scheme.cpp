// The embedded pages, served under the application's own scheme (AppIdentity::page_url) from the
// asset table with their security headers.
#include "gtk.backend.hpp"

#include <libsoup/soup.h>

namespace fw::gtk {

namespace {

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* events = static_cast<BackendEvents*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    g_uri_ptr guri(uri != nullptr ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr);
    std::string host;
    std::string path;
    if (guri) {
        const char* h = g_uri_get_host(guri.get());
        host = h != nullptr ? h : "";
        path = g_uri_get_path(guri.get());
    }
    SchemeResponse answer = answer_app_request(*events, host, path);
    auto* owned = new std::string(std::move(answer.body));
    const auto length = static_cast<gint64>(owned->size());
    g_bytes_ptr bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    g_object_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    bytes.reset();
    g_object_ptr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    // Content-Type goes with the other headers, and is the response's own content type too: the
    // engine takes the document's type from the latter, and without one guesses it from the path
    // through the MIME database, which a system may not have (the page is then no document at all).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
        }
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void register_app_scheme(BackendEvents& events, const std::string& scheme) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_request, &events, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace fw::gtk
