// Client of the desktop's credential store: the Secret Service (gnome-keyring, KWallet, ...) through
// libsecret. One item per (service, user), labelled with the target name user + "." + service and
// holding a text as its secret. The operations block: call them only from a blocking-pool thread.
// They never prompt: a locked keyring, a missing or silent Secret Service is a failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace fw {

enum class CredentialStatus { ok, no_entry, failure };

struct CredentialOutcome {
    CredentialStatus status = CredentialStatus::failure;
    // For the developer's log; never carries the secret. With ok: what went wrong on the side (an
    // older copy of the entry that could not be removed), or empty.
    std::string message;
};

struct CredentialText {
    CredentialStatus status = CredentialStatus::failure;
    std::string text;    // the secret, when status is ok
    std::string message; // for the developer's log; never carries the secret
};

class CredentialStore {
public:
    // The limits of the Windows Credential Manager, kept so that an entry saved here could be saved
    // there too; they are checked before the store is touched.
    static constexpr std::size_t max_user_bytes = 513;     // CRED_MAX_USERNAME_LENGTH
    static constexpr std::size_t max_target_bytes = 32767; // CRED_MAX_GENERIC_TARGET_NAME_LENGTH
    static constexpr std::size_t max_secret_utf16 = 1280;  // CRED_MAX_CREDENTIAL_BLOB_SIZE / 2
    static constexpr std::chrono::milliseconds default_timeout{10000};

    // Entries of `service`, saved under the Secret Service schema `schema_name`
    // (AppIdentity::secret_schema). `timeout` bounds each operation's whole exchange with the service.
    CredentialStore(std::string schema_name, std::string service,
                    std::chrono::milliseconds timeout = default_timeout);

    const std::string& service() const { return service_; }
    // The item's label: user + "." + service.
    std::string target_name(std::string_view user) const;

    // Checks that an entry for `user` can exist (valid UTF-8 names within the limits); touches no
    // stored data. ok or failure.
    CredentialOutcome check_entry(std::string_view user) const;

    // ok with the text, no_entry, or failure (locked keyring, no service, a secret that is not UTF-8).
    CredentialText read(std::string_view user) const;
    // Creates the entry or replaces its secret: ok or failure (a refused length included). Older
    // copies saved by other tools for the same (service, user) are removed afterwards; one that
    // cannot be removed leaves the outcome ok, with its reason in the message.
    CredentialOutcome write(std::string_view user, std::string_view text) const;
    // Deletes the entry: ok, no_entry or failure.
    CredentialOutcome remove(std::string_view user) const;

private:
    std::string schema_name_;
    std::string service_;
    std::chrono::milliseconds timeout_;
};

} // namespace fw
