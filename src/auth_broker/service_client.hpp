// The broker's exchange with the service: its HTTPS client, the `Session` handed to a workspace
// page, and the session request made with a workspace's saved credential.
#pragma once

#include "auth_broker/broker_services.hpp"

#include "refusals.hpp"

#include "fw/app.hpp"
#include "fw/http_client.hpp"
#include "fw/result.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nuvek {

struct Session {
    std::string tenant;
    std::string token;
    std::string target;
    std::string expires_at;
    nlohmann::json profile;
};

// None (nothing saved), a session, or a message for the page.
using SessionResult = fw::Result<std::optional<Session>>;

inline constexpr const char* sign_in_mismatch = "The sign-in did not match this workspace.";

// The client for every request of the broker; "Connection unavailable" when none can be made.
HttpTransportResult service_http_client(const fw::App& app);

// A request to the service origin + `path` (which may carry a query): https only, redirects never
// followed (the client's rule), 20 s in total, body included.
fw::HttpRequest service_request(std::string method, std::string_view path);

// Sends and suspends the calling coroutine until the answer or the failure, then resumes it on its
// own executor; no thread waits meanwhile.
asio::awaitable<fw::HttpResult> send_service_request(std::shared_ptr<HttpTransport> client,
                                                     fw::HttpRequest request);

// The answer's status, also when the failure came after the headers; 0 when no answer arrived.
long answered_status(const fw::HttpResult& result);

// An object with the five members once each (any order, others skipped), or an array of five.
std::optional<Session> read_session(std::string_view text);
// Compact, members "tenant", "token", "target", "expiresAt", "profile"; or the writer's error.
fw::Result<std::string> serialize_session(const Session& session);

// Asks the service for a session with the saved credential of `slug`.
asio::awaitable<SessionResult> request_desktop_session(fw::App app, std::string slug);

} // namespace nuvek
