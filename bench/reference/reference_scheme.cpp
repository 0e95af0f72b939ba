// The control pages under nuvek://app/: the bytes the host embeds, decompressed per request, with the
// same Content-Type, content security policy and nosniff headers.
#include "reference.hpp"

#include "app_config.hpp"
#include "assets.hpp"

#include <libsoup/soup.h>

namespace bench {

namespace {

// Built once in register_app_scheme and read by every request: the asset table and the policy
// string each response carries.
struct Pages {
    fw::AssetTable table = nuvek::make_asset_table();
    std::string policy;

    // The hashes are inserted right after "script-src 'self'": with hashes A and B that directive
    // becomes "script-src 'self' A B". Without that directive the policy stays as built.
    Pages() {
        policy = nuvek::content_security_policy();
        std::string hashes;
        for (const auto& hash : table.csp_hashes().global_scripts) {
            hashes += " " + hash;
        }
        const std::string directive = "script-src 'self'";
        if (auto at = policy.find(directive); at != std::string::npos) {
            policy.insert(at + directive.size(), hashes);
        }
    }
};

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* pages = static_cast<const Pages*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    // The root path and an empty path both serve the index page.
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    std::optional<std::string> bytes = pages->table.get(path);
    if (!bytes) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    // Moved to the heap so the GBytes can own it; its free function deletes the string when the
    // last reference to the bytes is dropped.
    auto* owned = new std::string(std::move(*bytes));
    const auto length = static_cast<gint64>(owned->size());
    GBytes* gbytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    g_object_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
    // The memory stream keeps its own reference to the bytes, so this one can go now.
    g_bytes_unref(gbytes);
    g_object_ptr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type",
                                pages->table.content_type(path).value_or("text/html; charset=utf-8").c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", pages->policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void register_app_scheme() {
    // Static so the pointer handed to WebKit stays valid for every later request.
    static const Pages pages; // lives as long as the process
    const char* scheme = nuvek::app_identity().page_scheme.c_str();
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, scheme, on_app_request, const_cast<Pages*>(&pages),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure and CORS-enabled, so pages under the scheme count as secure contexts and can be
    // fetched across origins.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

} // namespace bench
