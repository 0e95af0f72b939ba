// The bare reference program of the host benchmarks: what any host on GTK 4 + WebKitGTK 6.0 has to
// do for the control window (the embedded pages from memory, one script message handler with
// reply) and nothing more, plus plain extra windows for the memory figures.
#pragma once

#include "glib_ptr.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <string>

namespace bench {

using fw::g_object_ptr;
using fw::g_string_ptr;

class Reference {
public:
    explicit Reference(GtkApplication* app) : app_(app) {}

    // The control window on the embedded index page, rendered in software like the host's.
    void open_controls();
    // A window with a web view on `url` in a network session and data folder of its own (as a
    // workspace window has; WebKit's default session with BENCH_REFERENCE_SESSIONS=shared), default
    // settings, nothing else.
    bool open_plain(const std::string& label, const std::string& url);
    bool close(const std::string& label);
    void forget(const std::string& label) { views_.erase(label); }
    WebKitWebView* view(const std::string& label) const;
    const std::map<std::string, WebKitWebView*>& views() const { return views_; }

private:
    GtkWindow* new_window(const std::string& label, const char* title, int width, int height,
                          WebKitWebView* view);

    GtkApplication* app_;
    std::map<std::string, WebKitWebView*> views_; // owned by their windows
};

// Serves nuvek://app/ from the host's own compressed asset table, with its headers.
void register_app_scheme();

// NUVEK_TEST_CONTROL: the same line protocol as the host's test control channel (eval, windows,
// close) plus "open" {label, url} for a plain window, so that one driver times both programs.
void start_control_channel(Reference& reference);

} // namespace bench
