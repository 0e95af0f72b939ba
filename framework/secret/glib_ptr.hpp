// Owning handles for the GLib and libsecret objects this component uses.
#pragma once

#include <glib-object.h>
#include <libsecret/secret.h>

#include <memory>

namespace fw::secret_detail {

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// The list holds one reference per element: freeing it drops each element's reference and then the
// list cells.
struct ObjectListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

// ObjectPtr takes ownership of one reference and drops it with g_object_unref when it goes.
template <typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

// Collects a GError out-parameter: `call(..., err.out())`.
class ErrorSlot {
public:
    // Starts empty, as GLib requires a GError out-parameter to point at null before a call.
    ErrorSlot() = default;
    ~ErrorSlot() {
        if (raw_ != nullptr) {
            g_error_free(raw_);
        }
    }
    // Not copyable: two copies would free the same GError.
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    GError** out() { return &raw_; }
    const GError* get() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }

private:
    GError* raw_ = nullptr;
};

} // namespace fw::secret_detail
