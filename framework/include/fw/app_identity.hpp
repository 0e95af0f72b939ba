// The names under which the framework presents the application: the scheme of its embedded pages,
// the bridge's names in the web view and the page, and its names on disk, in the keyring and in
// log lines. The application gives them once, to the builder; the framework has none of its own.
#pragma once

#include <string>
#include <string_view>

namespace fw {

struct AppIdentity {
    // The program's name: argv[0] of the event loop, and what log lines start with ("<program>: ").
    std::string program;
    // The embedded pages are "<page_scheme>://app/<path>".
    std::string page_scheme;
    // The bridge's script message handler, and the script world it lives in. The world also names
    // the DOM events between the page's glue and that world: "<script_world>:call", ":reply".
    std::string message_handler;
    std::string script_world;
    // The page's globals: the bridge's API, and the function the host delivers page events to.
    std::string page_api_global;
    std::string page_delivery_global;
    // Temporary files beside their targets are ".tmp-<temporary_file_tag>-…".
    std::string temporary_file_tag;
    // The Secret Service schema of the stored credentials.
    std::string secret_schema;
    // The environment variable that names the test control socket; empty where none may be opened.
    std::string test_control_variable;

    // The address of the embedded page at `path` ("index.html").
    std::string page_url(std::string_view path) const { return page_origin() + std::string(path); }
    // True for an address of the embedded pages: the one test of "is this page the app's own".
    bool is_app_page(std::string_view url) const { return url.starts_with(page_origin()); }

private:
    std::string page_origin() const { return page_scheme + "://app/"; }
};

} // namespace fw
