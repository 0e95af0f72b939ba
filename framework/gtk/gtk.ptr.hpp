// RAII for GLib and GObject handles; no bare g_object_unref or g_free outside these.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace fw::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p != nullptr) {
            g_object_unref(p);
        }
    }
};
template <typename T> using g_object_ptr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to an object whose reference the caller does not own.
template <typename T> g_object_ptr<T> g_object_ref_ptr(T* p) {
    return g_object_ptr<T>(p != nullptr ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using g_string_ptr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e != nullptr) {
            g_error_free(e);
        }
    }
};
using g_error_ptr = std::unique_ptr<GError, GErrorFree>;

// For out-parameters: GError* raw = nullptr; call(&raw); g_error_ptr owned(raw);
struct GErrorOut {
    GError* raw = nullptr;
    ~GErrorOut() {
        if (raw != nullptr) {
            g_error_free(raw);
        }
    }
    GError** out() { return &raw; }
    std::string message() const { return raw != nullptr ? raw->message : "unknown error"; }
};

} // namespace fw::gtk
