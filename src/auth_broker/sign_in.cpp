// The start of a browser sign-in: the navigation and readiness checks, the open request with its
// credential-store preflight, the system browser and the "waiting" status.
#include "auth_broker/sign_in.hpp"

#include "auth_broker/auth_status.hpp"
#include "auth_broker/broker_state.hpp"
#include "auth_broker/credential.hpp"
#include "auth_broker/service_client.hpp"
#include "auth_broker/sign_in_polling.hpp"
#include "auth_broker/strict_json.hpp"

#include "service_url.hpp"

namespace nuvek {

namespace {

constexpr const char* start_from_workspace = "Start sign-in from this workspace.";
constexpr const char* unable_to_check =
    "Unable to check this workspace. Check your connection and try again.";
constexpr const char* needs_setup_update =
    "This organization needs a desktop setup update. Ask its administrator "
    "to open NUVEK Registry \u2192 Desktop Integration.";
constexpr const char* setup_unchecked = "Workspace setup could not be checked";
constexpr const char* sign_in_open = "Finish the open sign-in request, or cancel it first.";
constexpr const char* browser_unavailable = "Your browser could not be opened.";
constexpr const char* waiting_message =
    "Complete QAV sign-in in your browser. This workspace will open automatically.";

bool is_own_sign_in_link(const fw::Url& url, const std::string& slug) {
    if (!is_service_origin(url) || url.path() != "/api/auth/qav/authorize") {
        return false;
    }
    return query_value(url, "org").value_or("zem") == slug;
}

// None when the organisation allows desktop sign-in, else the message to end with.
asio::awaitable<std::optional<std::string>> check_readiness(std::shared_ptr<HttpTransport> client,
                                                            std::string slug) {
    const fw::HttpResult answer =
        co_await send_service_request(client, service_request("GET", "/api/auth/desktop/ready?org=" + slug));
    const long status = answered_status(answer);
    if (status == 0) {
        co_return unable_to_check;
    }
    if (status < 200 || status > 299) {
        co_return needs_setup_update;
    }
    const auto* response = std::get_if<fw::HttpResponse>(&answer);
    const auto reply = response ? read_json_value(response->body) : std::nullopt;
    if (!reply) {
        co_return setup_unchecked;
    }
    const auto ready = reply->is_object() ? reply->find("ready") : reply->end();
    if (ready == reply->end() || !ready->is_boolean() || !ready->get<bool>()) {
        co_return needs_setup_update;
    }
    co_return std::nullopt;
}

// The early ends after the request was recorded take the entry away whatever it holds now.
std::string drop_pending(const fw::App& app, const std::string& slug, std::string message) {
    broker_state(app).pending.with([&](auto& pending) { pending.erase(slug); });
    return message;
}

} // namespace

bool is_current_sign_in(const fw::App& app, const std::string& slug, const std::string& request_id) {
    return broker_state(app).pending.with([&](auto& pending) {
        const auto it = pending.find(slug);
        return it != pending.end() && it->second == request_id;
    });
}

asio::awaitable<std::optional<std::string>> desktop_sign_in(fw::App app, std::string slug, fw::Url url) {
    if (!is_own_sign_in_link(url, slug)) {
        co_return start_from_workspace;
    }
    auto checker = service_http_client(app);
    if (!checker) {
        co_return checker.error();
    }
    if (auto refused = co_await check_readiness(checker.value(), slug)) {
        co_return refused;
    }

    OpenSignIn sign_in{app, slug, make_request_id(), make_request_id(), nullptr, {}};
    const std::string challenge = proof_challenge(sign_in.proof);

    const bool recorded = broker_state(app).pending.with([&](auto& pending) {
        return pending.emplace(slug, sign_in.request_id).second; // another sign-in's entry stays
    });
    if (!recorded) {
        co_return sign_in_open;
    }

    // The saved credential itself is not needed; a store that cannot be read ends the sign-in now
    // rather than after the user signed in. An entry that fails the checks is what this sign-in
    // will replace.
    std::optional<SavedSession> preflight = co_await load_saved_session_blocking(app, slug);
    if (!preflight) {
        co_return drop_pending(app, slug, credential_storage_unavailable);
    }
    if (!preflight->ok() && !is_invalid_saved_session(*preflight)) {
        co_return drop_pending(app, slug, preflight->error());
    }

    const std::string browser_url = browser_sign_in_url(url, sign_in.request_id, challenge);
    // The host's own launch: the page asked for the sign-in, not for this browser window, so it
    // does not use up the page's allowance of links (the host's own launches have a bound of their own).
    auto open_browser = [app, slug, browser_url](std::function<void(fw::Status)> done) {
        app.open_own_url(workspace_label(slug), browser_url, std::move(done));
    };
    auto opened = co_await app.on_main_until_done<fw::Status>(std::move(open_browser));
    if (!opened || !opened->ok()) {
        co_return drop_pending(app, slug, browser_unavailable);
    }

    co_await notify_desktop_auth(app, slug, "waiting", waiting_message);
    sign_in.deadline = std::chrono::steady_clock::now() + broker_state(app).services.poll_limit;

    auto poller = service_http_client(app);
    if (!poller) {
        co_return drop_pending(app, slug, poller.error());
    }
    sign_in.client = poller.value();
    co_return co_await poll_and_finish(std::move(sign_in));
}

fw::Task run_desktop_sign_in(fw::App app, std::string slug, fw::Url url) {
    std::optional<std::string> failure = co_await desktop_sign_in(app, slug, std::move(url));
    if (failure) {
        co_await notify_desktop_auth(app, slug, "failed", *failure);
    }
}

} // namespace nuvek
