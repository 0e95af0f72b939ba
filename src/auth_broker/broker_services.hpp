// What the sign-in broker reaches outside the process (the credential store and the HTTPS client)
// and the timing of its polling. The product keeps the defaults; unit tests put fakes in their place
// before the first sign-in or command runs, and nothing changes them afterwards.
#pragma once

#include "fw/credential_store.hpp"
#include "fw/http_client.hpp"
#include "fw/result.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace nuvek {

// The credential store as the broker uses it: one secret text per organisation (the user name).
class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;
    virtual fw::CredentialOutcome check_entry(std::string_view user) const = 0;
    virtual fw::CredentialText read(std::string_view user) const = 0;
    virtual fw::CredentialOutcome write(std::string_view user, std::string_view text) const = 0;
    virtual fw::CredentialOutcome remove(std::string_view user) const = 0;
};

// An HTTPS client: `done` runs exactly once, on a thread of the client's choosing.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual void send(fw::HttpRequest request, std::function<void(fw::HttpResult)> done) = 0;
};

using HttpTransportResult = fw::Result<std::shared_ptr<HttpTransport>>;

inline constexpr const char* credential_service = "space.zemcorp.nuvek.desktop";

// The desktop's Secret Service under the service name above.
std::shared_ptr<const CredentialBackend> desktop_credential_store();
// The process-wide libcurl client, made on first use; an error text when it cannot be made. Its
// one I/O thread serves every call, each on a connection of its own that ends with the call.
HttpTransportResult process_http_client();
// Blocks its thread for the two seconds between two exchange requests.
void sleep_between_polls();

struct BrokerServices {
    std::shared_ptr<const CredentialBackend> credentials = desktop_credential_store();
    std::function<HttpTransportResult()> http_client = process_http_client;
    std::function<void()> pause_between_polls = sleep_between_polls; // runs on the blocking pool
    std::chrono::milliseconds poll_limit{std::chrono::seconds(600)};
};

} // namespace nuvek
