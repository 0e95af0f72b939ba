/*
 * Reads, writes and removes one text secret per (service, user) in the desktop's Secret Service
 * keyrings, each call opening its own SecretExchange bounded by the store's timeout. Every public
 * method first checks the names with check_entry, then lists the matching items across all
 * keyrings with find_items without unlocking any. read takes the most recently modified unlocked
 * item; write saves into the default keyring and then deletes older unlocked copies; remove
 * deletes every match but refuses when any sits in a locked keyring. Locked keyrings and a missing
 * default keyring are reported as failures, never unlocked or created.
 */
#include "fw/credential_store.hpp"

#include "glib_ptr.hpp"
#include "secret_exchange.hpp"
#include "utf8.hpp"

#include <memory>
#include <utility>

namespace fw {

using namespace secret_detail;

namespace {

struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using secret_value_ptr = std::unique_ptr<SecretValue, SecretValueUnref>;

// A failure outcome carrying the message for the caller; failed_read below is the same for reads,
// with an empty text between status and message.
CredentialOutcome failed(std::string message) {
    return {CredentialStatus::failure, std::move(message)};
}

CredentialText failed_read(std::string message) {
    return {CredentialStatus::failure, {}, std::move(message)};
}

// A D-Bus string may hold no NUL and must be valid UTF-8; utf16_length serves here only to refuse
// text that is not.
bool is_dbus_string(std::string_view s) {
    return s.find('\0') == std::string_view::npos && utf16_length(s);
}

struct Found {
    SecretItem* newest = nullptr; // the most recently modified unlocked item
    bool locked = false;          // a matching item sits in a locked keyring
};

// Walks the whole list, so a locked match anywhere sets the flag even when an unlocked one is
// found. Among unlocked items only a strictly later modified time wins, so on a tie the earlier
// item in the list stays. Example: unlocked items modified at 100 and 200 plus one locked item
// give newest at 200 and locked true.
Found inspect(GList* items) {
    Found found;
    for (GList* l = items; l != nullptr; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        if (secret_item_get_locked(item)) {
            found.locked = true;
        } else if (found.newest == nullptr ||
                   secret_item_get_modified(item) > secret_item_get_modified(found.newest)) {
            found.newest = item;
        }
    }
    return found;
}

// Connects and lists the items of (service, user) in every keyring, without unlocking any (that may
// prompt). On failure `error` says why.
g_object_list_ptr find_items(SecretExchange& ex, const SecretSchema& schema, const std::string& service,
                             std::string_view user, SecretSearchFlags extra, std::string& error) {
    if (!ex.open()) {
        error = ex.error();
        return nullptr;
    }
    const std::string user_name(user);
    auto attributes = credential_attributes(service, user_name);
    GErrorOut err;
    // SECRET_SEARCH_ALL asks for every match rather than just one; callers add
    // SECRET_SEARCH_LOAD_SECRETS or nothing through `extra`, and they check `error` before using
    // the list.
    g_object_list_ptr items{secret_service_search_sync(
        ex.service(), &schema, attributes.get(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | extra),
        ex.cancellable(), err.out())};
    if (err) {
        error = ex.describe("searching the keyrings", err.get());
    }
    return items;
}

} // namespace

CredentialStore::CredentialStore(std::string schema_name, std::string service,
                                 std::chrono::milliseconds timeout)
    : schema_name_(std::move(schema_name)), service_(std::move(service)), timeout_(timeout) {}

// The label that write gives the saved item: user, a dot, then service, so "bob" and "mail" give
// "bob.mail".
std::string CredentialStore::target_name(std::string_view user) const {
    std::string target(user);
    target += '.';
    target += service_;
    return target;
}

CredentialOutcome CredentialStore::check_entry(std::string_view user) const {
    if (!is_dbus_string(user) || !is_dbus_string(service_)) {
        return failed("the user and service names must be UTF-8 text without NUL characters");
    }
    if (user.size() > max_user_bytes) {
        return failed("the user name is longer than " + std::to_string(max_user_bytes) + " bytes");
    }
    // Never empty: it holds at least the ".".
    if (user.size() + 1 + service_.size() > max_target_bytes) {
        // With user "bob" and service "mail" the length checked is 3 + 1 + 4 = 8 bytes, the size
        // of the label that target_name builds.
        return failed("the target name is longer than " + std::to_string(max_target_bytes) + " bytes");
    }
    return {CredentialStatus::ok, {}};
}

CredentialText CredentialStore::read(std::string_view user) const {
    if (auto entry = check_entry(user); entry.status != CredentialStatus::ok) {
        return failed_read(std::move(entry.message));
    }
    SecretExchange ex(timeout_);
    std::string error;
    auto items =
        find_items(ex, credential_schema(schema_name_), service_, user, SECRET_SEARCH_LOAD_SECRETS, error);
    if (!error.empty()) {
        return failed_read(std::move(error));
    }
    const Found found = inspect(items.get());
    // No unlocked match: a locked one means the entry may exist but cannot be read without a
    // prompt, so it is a failure rather than no_entry.
    if (found.newest == nullptr) {
        if (found.locked) {
            return failed_read("the keyring that holds the entry is locked");
        }
        return {CredentialStatus::no_entry, {}, {}};
    }
    // The search asked for secrets to be loaded, yet the item may still carry none; then it is
    // loaded explicitly once and checked again.
    secret_value_ptr value{secret_item_get_secret(found.newest)};
    if (!value) {
        GErrorOut err;
        if (!secret_item_load_secret_sync(found.newest, ex.cancellable(), err.out())) {
            return failed_read(ex.describe("loading the entry's secret", err.get()));
        }
        value.reset(secret_item_get_secret(found.newest));
        if (!value) {
            return failed_read("the Secret Service gave no secret for the entry");
        }
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // The length from secret_value_get bounds the copy, so the bytes need not end in NUL.
    std::string text(data, length);
    if (!utf16_length(text)) {
        return failed_read("the entry's secret is not UTF-8 text");
    }
    return {CredentialStatus::ok, std::move(text), {}};
}

CredentialOutcome CredentialStore::write(std::string_view user, std::string_view text) const {
    if (auto entry = check_entry(user); entry.status != CredentialStatus::ok) {
        return entry;
    }
    // The limit counts UTF-16 code units, not bytes: a three-byte character such as U+20AC counts
    // as one unit.
    const auto units = utf16_length(text);
    if (!units) {
        return failed("the secret is not UTF-8 text");
    }
    if (*units > max_secret_utf16) {
        return failed("the secret has " + std::to_string(*units) + " UTF-16 code units; at most " +
                      std::to_string(max_secret_utf16) + " can be stored");
    }
    SecretExchange ex(timeout_);
    std::string error;
    // This search runs before the save and loads no secrets; its list is the set of older copies
    // to clean up afterwards.
    auto existing =
        find_items(ex, credential_schema(schema_name_), service_, user, SECRET_SEARCH_NONE, error);
    if (!error.empty()) {
        return failed(std::move(error));
    }
    GErrorOut err;
    g_object_ptr<SecretCollection> collection{secret_collection_for_alias_sync(
        ex.service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, ex.cancellable(), err.out())};
    if (err) {
        return failed(ex.describe("finding the default keyring", err.get()));
    }
    // Creating a default keyring or unlocking one would ask the user: both count as failures.
    if (!collection) {
        return failed("the Secret Service has no default keyring");
    }
    if (secret_collection_get_locked(collection.get())) {
        return failed("the default keyring is locked");
    }
    const std::string user_name(user);
    const std::string label = target_name(user);
    auto attributes = credential_attributes(service_, user_name);
    const SecretSchema schema = credential_schema(schema_name_);
    secret_value_ptr value{
        secret_value_new(text.empty() ? "" : text.data(), static_cast<gssize>(text.size()), "text/plain")};
    // `err` is still empty here: a set error returned above, and a GError out-parameter must point
    // at null when it is passed.
    g_object_ptr<SecretItem> item{
        secret_item_create_sync(collection.get(), &schema, attributes.get(), label.c_str(), value.get(),
                                SECRET_ITEM_CREATE_REPLACE, ex.cancellable(), err.out())};
    if (!item) {
        return failed(ex.describe("saving the entry", err.get()));
    }
    // The replace only matches items with exactly our attributes; items that other tools saved for
    // the same (service, user) carry more, and would otherwise shadow the new secret.
    // The new secret is saved by now, and it is the newest item, which every read takes: a copy that
    // cannot be removed is only reported, never a failed write.
    const std::string_view saved = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()));
    // Only the first removal failure becomes the reported message; later ones are dropped.
    std::string left_over;
    for (GList* l = existing.get(); l != nullptr; l = l->next) {
        auto* other = SECRET_ITEM(l->data);
        // Locked copies are left alone. The saved item itself can appear in the older list,
        // because SECRET_ITEM_CREATE_REPLACE may update an existing item, so it is recognised by
        // its D-Bus object path.
        if (secret_item_get_locked(other) || saved == g_dbus_proxy_get_object_path(G_DBUS_PROXY(other))) {
            continue;
        }
        GErrorOut cleanup;
        if (!secret_item_delete_sync(other, ex.cancellable(), cleanup.out()) && left_over.empty()) {
            left_over = ex.describe("removing an older copy of the entry", cleanup.get());
        }
    }
    // The status is ok even with left_over set: the message then reports a copy that stayed, not a
    // failed save.
    return {CredentialStatus::ok, std::move(left_over)};
}

CredentialOutcome CredentialStore::remove(std::string_view user) const {
    if (auto entry = check_entry(user); entry.status != CredentialStatus::ok) {
        return entry;
    }
    SecretExchange ex(timeout_);
    std::string error;
    auto items = find_items(ex, credential_schema(schema_name_), service_, user, SECRET_SEARCH_NONE, error);
    if (!error.empty()) {
        return failed(std::move(error));
    }
    // An empty GList is a null pointer, so no match at all means no_entry.
    if (!items) {
        return {CredentialStatus::no_entry, {}};
    }
    // Refuses before deleting anything, so a locked copy never leaves the entry half removed.
    if (inspect(items.get()).locked) {
        return failed("the keyring that holds the entry is locked");
    }
    // Stops at the first failed deletion; items deleted before it stay deleted.
    for (GList* l = items.get(); l != nullptr; l = l->next) {
        GErrorOut err;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), ex.cancellable(), err.out())) {
            return failed(ex.describe("deleting the entry", err.get()));
        }
    }
    return {CredentialStatus::ok, {}};
}

} // namespace fw
