// The saved credential in the desktop's credential store: one entry per organisation, its stored
// text, and the load, save and delete that every caller goes through under `store_lock`.
#include "auth_broker/credential.hpp"

#include "auth_broker/broker_state.hpp"
#include "auth_broker/strict_json.hpp"

#include <array>
#include <cstdio>
#include <variant>

namespace nuvek {

namespace {

constexpr std::array<RecordField, 2> credential_fields{
    {{"token", FieldKind::text}, {"target", FieldKind::text}}};

// The entry exists for (service, slug) only when the store accepts the name; nothing is read yet.
const CredentialBackend* credential_entry(BrokerState& state, const std::string& slug) {
    const CredentialBackend& store = *state.services.credentials;
    if (store.check_entry(slug).status != fw::CredentialStatus::ok) {
        return nullptr;
    }
    return &store;
}

// Reads and checks the entry's secret; the caller holds `store_lock`.
SavedSession read_saved_entry(const CredentialBackend& entry, const std::string& slug) {
    fw::CredentialText secret = entry.read(slug);
    if (secret.status == fw::CredentialStatus::no_entry) {
        return std::optional<Credential>();
    }
    if (secret.status != fw::CredentialStatus::ok) {
        return fw::error(unlock_credential_store);
    }
    auto credential = read_credential(secret.text);
    if (!credential || !is_session_token(credential->token) ||
        !is_allowed_return_target(slug, credential->target)) {
        return fw::error(saved_sign_in_invalid);
    }
    return std::optional<Credential>(std::move(*credential));
}

// Deletes the entry; one that is already gone counts as deleted. The caller holds `store_lock`.
fw::Status remove_entry(const CredentialBackend& entry, const std::string& slug) {
    if (entry.remove(slug).status == fw::CredentialStatus::failure) {
        return fw::error(sign_in_not_removed);
    }
    return fw::Status::success();
}

} // namespace

std::string credential_text(const Credential& credential) {
    std::string out;
    out.reserve(128);
    out += "{\"token\":";
    append_json_string(out, credential.token);
    out += ",\"target\":";
    append_json_string(out, credential.target);
    out += '}';
    return out;
}

std::optional<Credential> read_credential(std::string_view text) {
    auto values = read_record(text, credential_fields);
    if (!values) {
        return std::nullopt;
    }
    return Credential{(*values)[0].get<std::string>(), (*values)[1].get<std::string>()};
}

SavedSession load_saved_session(const fw::App& app, const std::string& slug) {
    BrokerState& state = broker_state(app);
    return state.store_lock.with([&](std::monostate&) -> SavedSession {
        const CredentialBackend* entry = credential_entry(state, slug);
        if (entry == nullptr) {
            return fw::error(credential_storage_unavailable);
        }
        return read_saved_entry(*entry, slug);
    });
}

bool is_invalid_saved_session(const SavedSession& loaded) {
    return !loaded.ok() && loaded.error() == saved_sign_in_invalid;
}

fw::Status store_saved_session(const fw::App& app, const std::string& slug,
                               const std::optional<Credential>& credential) {
    BrokerState& state = broker_state(app);
    return state.store_lock.with([&](std::monostate&) -> fw::Status {
        const CredentialBackend* entry = credential_entry(state, slug);
        if (entry == nullptr) {
            return fw::error(credential_storage_unavailable);
        }
        if (credential) {
            const fw::CredentialOutcome written = entry->write(slug, credential_text(*credential));
            if (written.status != fw::CredentialStatus::ok) {
                return fw::error(sign_in_not_saved);
            }
            if (!written.message.empty()) {
                std::fprintf(stderr, "nuvek: sign-in of %s saved; %s\n", slug.c_str(),
                             written.message.c_str());
            }
            return fw::Status::success();
        }
        return remove_entry(*entry, slug);
    });
}

fw::Status remove_refused_session(const fw::App& app, const std::string& slug,
                                  const std::string& refused_token) {
    BrokerState& state = broker_state(app);
    return state.store_lock.with([&](std::monostate&) -> fw::Status {
        const CredentialBackend* entry = credential_entry(state, slug);
        if (entry == nullptr) {
            return fw::error(credential_storage_unavailable);
        }
        SavedSession saved = read_saved_entry(*entry, slug);
        if (!saved) {
            // Unreadable now, or replaced by something that is no credential: not the refused one.
            return is_invalid_saved_session(saved) ? fw::Status::success()
                                                   : fw::Status(fw::error(sign_in_not_removed));
        }
        if (!saved.value() || saved.value()->token != refused_token) {
            return fw::Status::success(); // gone already, or a newer sign-in's credential
        }
        return remove_entry(*entry, slug);
    });
}

asio::awaitable<std::optional<SavedSession>> load_saved_session_blocking(fw::App app, std::string slug) {
    // Work is named before it is awaited: GCC 12 frees a closure temporary of a co_await expression
    // while the blocking pool still holds its copy. The handle is captured by reference (the frame
    // waits for the work), so a pool thread never lets go of the application's last handle.
    auto load = [&app, slug] { return load_saved_session(app, slug); };
    co_return co_await app.blocking(std::move(load));
}

asio::awaitable<std::optional<SavedSession>> take_saved_session(fw::App app, std::string slug) {
    auto take = [&app, slug]() -> SavedSession {
        SavedSession loaded = load_saved_session(app, slug);
        // An entry that fails the checks holds no token to revoke, but it is the user's to remove.
        const bool invalid = is_invalid_saved_session(loaded);
        if (!loaded && !invalid) {
            return loaded;
        }
        // The lock is released between the two steps; the delete runs also when nothing was saved.
        fw::Status removed = store_saved_session(app, slug, std::nullopt);
        if (!removed) {
            return fw::error(removed.error());
        }
        return invalid ? SavedSession(std::optional<Credential>()) : loaded;
    };
    co_return co_await app.blocking(std::move(take));
}

asio::awaitable<std::optional<fw::Status>> remove_saved_session(fw::App app, std::string slug,
                                                                std::string refused_token) {
    auto remove = [&app, slug, refused_token] { return remove_refused_session(app, slug, refused_token); };
    co_return co_await app.blocking(std::move(remove));
}

} // namespace nuvek
