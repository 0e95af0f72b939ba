/*
 * Carries a workspace's saved credential to the service and turns the answer into a `Session` or a
 * page message. `request_desktop_session` first loads the saved credential, then fetches the
 * shared client from broker state with `service_http_client`, posts a request built by
 * `service_request` and awaits it through `send_service_request`. `answered_status` sorts the
 * outcome: no answer, refused, other non-2xx, or a body to parse. A parsed session is kept only if
 * `belongs_to` accepts it, and the page then gets the target saved with the credential.
 */
#include "auth_broker/service_client.hpp"

#include "auth_broker/broker_state.hpp"
#include "auth_broker/credential.hpp"

#include "service_url.hpp"

#include "fw/runtime.hpp"

namespace nuvek {

namespace {

constexpr const char* unable_to_connect = "Unable to connect. Your saved sign-in has not changed.";
constexpr const char* sign_in_again = "Sign in again to open this workspace.";
constexpr const char* invalid_workspace_response = "Invalid workspace response";
constexpr const char* temporarily_unavailable = "The workspace is temporarily unavailable.";

// A session fits `slug` only when its tenant equals the slug, its token is 64 lower-case hex
// characters, its target passes the return-target test, and its profile is an object with a string
// "id". A non-object profile compares `end()` with itself, so that last test fails.
bool belongs_to(const Session& session, const std::string& slug) {
    const auto id = session.profile.is_object() ? session.profile.find("id") : session.profile.end();
    return session.tenant == slug && is_session_token(session.token) &&
           is_allowed_return_target(slug, session.target) && id != session.profile.end() && id->is_string();
}

} // namespace

HttpTransportResult service_http_client(const fw::App& app) {
    auto client = broker_state(app).services.http_client();
    // Both an error from the services and a null client become the same `connection_unavailable`
    // message.
    if (!client || !client.value()) {
        return fw::error(connection_unavailable);
    }
    return client;
}

fw::HttpRequest service_request(std::string method, std::string_view path) {
    fw::HttpRequest request;
    request.method = std::move(method);
    request.url = service_origin() + std::string(path);
    request.timeout = std::chrono::seconds(20);
    return request;
}

asio::awaitable<fw::HttpResult> send_service_request(std::shared_ptr<HttpTransport> client,
                                                     fw::HttpRequest request) {
    // The completion arrives on the client's thread; the body goes on where it runs.
    auto send = [client, request = std::move(request)](std::function<void(fw::HttpResult)> done) mutable {
        client->send(std::move(request), std::move(done));
    };
    co_return co_await fw::await_completion<fw::HttpResult>(std::move(send));
}

long answered_status(const fw::HttpResult& result) {
    // A failure can still carry a status when it came after the headers; otherwise the error's
    // status is taken as it stands.
    if (const auto* response = std::get_if<fw::HttpResponse>(&result)) {
        return response->status;
    }
    return std::get<fw::HttpError>(result).status;
}

asio::awaitable<SessionResult> request_desktop_session(fw::App app, std::string slug) {
    std::optional<SavedSession> loaded = co_await load_saved_session_blocking(app, slug);
    // An empty outer optional means the blocking load could not run. An inner error passes its own
    // message. An empty inner value means nothing is saved, and the page gets no session rather
    // than an error.
    if (!loaded) {
        co_return fw::error(credential_storage_unavailable);
    }
    if (!loaded->ok()) {
        co_return fw::error(loaded->error());
    }
    if (!loaded->value()) {
        co_return std::optional<Session>();
    }
    const Credential saved = *loaded->value();

    auto client = service_http_client(app);
    if (!client) {
        co_return fw::error(client.error());
    }
    fw::HttpRequest request = service_request("POST", "/api/auth/desktop/session");
    request.headers = {{"x-org-slug", slug}, {"Authorization", "Bearer " + saved.token}};
    const fw::HttpResult answer = co_await send_service_request(client.value(), std::move(request));

    // For example, 0 gives `unable_to_connect`, 401 or 403 removes the saved token, and 302 or 500
    // gives `temporarily_unavailable`. Only 200 to 299 goes on to parsing.
    const long status = answered_status(answer);
    if (status == 0) {
        co_return fw::error(unable_to_connect);
    }
    if (status == 401 || status == 403) {
        // The message stands whatever the removal gave; a failed removal is tried again next time.
        // Only the refused token goes: a sign-in may have saved a fresh one while this request ran.
        (void)co_await remove_saved_session(app, slug, saved.token);
        co_return fw::error(sign_in_again);
    }
    if (status < 200 || status > 299) {
        co_return fw::error(temporarily_unavailable);
    }
    // A 2xx status can come with an `HttpError` that failed after the headers. It then has no
    // response body and ends as `invalid_workspace_response`.
    const auto* response = std::get_if<fw::HttpResponse>(&answer);
    std::optional<Session> session = response ? read_session(response->body) : std::nullopt;
    if (!session) {
        co_return fw::error(invalid_workspace_response);
    }
    if (!belongs_to(*session, slug)) {
        co_return fw::error(sign_in_mismatch);
    }
    // The service's target had to pass `belongs_to`, but the page is handed the target saved with
    // the credential.
    session->target = saved.target;
    co_return std::move(session);
}

} // namespace nuvek
