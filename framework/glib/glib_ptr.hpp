// Owning handles for GLib and GObject values: every reference or allocation the framework takes
// from GLib is released by one of these, never by a bare unref or free call.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace fw {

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

struct GStrvFree {
    void operator()(gchar** v) const { g_strfreev(v); }
};
using g_strv_ptr = std::unique_ptr<gchar*, GStrvFree>;

struct GBytesUnref {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using g_bytes_ptr = std::unique_ptr<GBytes, GBytesUnref>;

struct GUriUnref {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
using g_uri_ptr = std::unique_ptr<GUri, GUriUnref>;

struct GSourceUnref {
    void operator()(GSource* s) const { g_source_unref(s); }
};
using g_source_ptr = std::unique_ptr<GSource, GSourceUnref>;

struct GHashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using g_hash_table_ptr = std::unique_ptr<GHashTable, GHashTableUnref>;

// A list that owns a reference to each of its objects.
struct GObjectListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using g_object_list_ptr = std::unique_ptr<GList, GObjectListFree>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e != nullptr) {
            g_error_free(e);
        }
    }
};
using g_error_ptr = std::unique_ptr<GError, GErrorFree>;

// Collects a GError out-parameter: `call(..., err.out())`.
class GErrorOut {
public:
    GErrorOut() = default;
    ~GErrorOut() {
        if (raw_ != nullptr) {
            g_error_free(raw_);
        }
    }
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    GError** out() { return &raw_; }
    const GError* get() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    std::string message() const { return raw_ != nullptr ? raw_->message : "unknown error"; }

private:
    GError* raw_ = nullptr;
};

} // namespace fw
