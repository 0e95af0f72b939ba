// The saved sign-in of one workspace (`Credential`), the rule for the return paths a workspace may be
// sent to, and the credential-store operations every other part of the broker goes through.
#pragma once

#include "fw/app.hpp"
#include "fw/result.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nuvek {

struct Credential {
    std::string token;
    std::string target;
};

// None (nothing saved), a credential, or a message for the page.
using SavedSession = fw::Result<std::optional<Credential>>;

inline constexpr const char* credential_storage_unavailable = "Credential storage unavailable";
inline constexpr const char* saved_sign_in_invalid = "Saved sign-in is invalid";
inline constexpr const char* unlock_credential_store =
    "Unlock your operating system\u2019s credential store, then try again.";
inline constexpr const char* sign_in_not_saved =
    "Your sign-in could not be saved in the operating system\u2019s credential store.";
inline constexpr const char* sign_in_not_removed = "Saved sign-in could not be removed.";

// Exactly 64 characters of 0-9 and a-f.
bool is_session_token(std::string_view token);

// May a workspace of `slug` be sent to `target` (a path on the service origin) after sign-in?
bool is_allowed_return_target(std::string_view slug, std::string_view target);

// The stored text: {"token":…,"target":…}, compact, token first.
std::string credential_text(const Credential& credential);
// An object with "token" and "target" once each (in any order, other members skipped) or an array of
// the two strings; nothing but white space around it.
std::optional<Credential> read_credential(std::string_view text);

// Blocking: only on the blocking pool. Each holds `store_lock` until it returns.
SavedSession load_saved_session(const fw::App& app, const std::string& slug);
// With a credential it is saved; without one the workspace's entry is deleted.
fw::Status store_saved_session(const fw::App& app, const std::string& slug,
                               const std::optional<Credential>& credential);
// Deletes the workspace's entry only while it still holds `refused_token`: a credential that a
// browser sign-in saved meanwhile stays.
fw::Status remove_refused_session(const fw::App& app, const std::string& slug,
                                  const std::string& refused_token);

// The load found an entry that fails the checks ("Saved sign-in is invalid").
bool is_invalid_saved_session(const SavedSession& loaded);

// Blocking-pool tasks; none when the task did not run to completion.
asio::awaitable<std::optional<SavedSession>> load_saved_session_blocking(fw::App app, std::string slug);
// Reads the saved credential, then deletes the entry (also when there was none). An entry that fails
// the checks is deleted too and gives none: there is no token to revoke.
asio::awaitable<std::optional<SavedSession>> take_saved_session(fw::App app, std::string slug);
// remove_refused_session on the blocking pool.
asio::awaitable<std::optional<fw::Status>> remove_saved_session(fw::App app, std::string slug,
                                                                std::string refused_token);

} // namespace nuvek
