// One bounded exchange with the Secret Service: opens its own service connection with a session for
// secrets, under a deadline, and words failures for the developer's log.
#pragma once

#include "call_deadline.hpp"
#include "glib_ptr.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <string>
#include <string_view>

namespace fw::secret_detail {

// The items' schema, named `name` (which must outlive it): two string attributes, "service" and
// "user". The schema's name is not matched, so items saved by other tools with the same attributes
// (secret-tool) are the same entry.
SecretSchema credential_schema(const std::string& name);

// service and user as the attribute table of a search or a new item; the strings must outlive it.
g_hash_table_ptr credential_attributes(const std::string& service, const std::string& user);

class SecretExchange {
public:
    explicit SecretExchange(std::chrono::milliseconds timeout) : deadline_(timeout), timeout_(timeout) {}

    // Connects to the Secret Service; on failure returns false and sets error().
    bool open();

    SecretService* service() const { return service_.get(); }
    GCancellable* cancellable() const { return deadline_.cancellable(); }

    // "<what>: <reason>", the reason being the GError or the expired deadline.
    std::string describe(std::string_view what, const GError* error) const;
    const std::string& error() const { return error_; }

private:
    CallDeadline deadline_;
    std::chrono::milliseconds timeout_;
    g_object_ptr<SecretService> service_;
    std::string error_;
};

} // namespace fw::secret_detail
