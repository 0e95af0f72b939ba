// The three page commands with which a workspace page manages its desktop sign-in: resume a session
// from the saved credential, forget the saved sign-in, and cancel the open browser sign-in.
#include "auth_broker/auth_status.hpp"
#include "auth_broker/broker_state.hpp"
#include "auth_broker/credential.hpp"
#include "auth_broker/service_client.hpp"

#include "commands.hpp"
#include "workspaces/workspace_caller.hpp"

namespace nuvek {

namespace {

constexpr const char* sign_in_finishing = "Sign-in is finishing. Please wait.";

bool has_open_sign_in(const fw::App& app, const std::string& slug) {
    return broker_state(app).pending.with([&](auto& pending) { return pending.contains(slug); });
}

// The calling workspace; a caller that is none has its call failed here, before anything is touched.
asio::awaitable<std::optional<std::string>> caller_slug(const fw::Invocation& call) {
    fw::Result<std::string> slug = workspace_slug_for_call(call);
    if (!slug) {
        call.reject(slug.error());
        co_return std::nullopt;
    }
    co_return std::move(slug.value());
}

} // namespace

fw::Task resume_desktop_session(fw::Invocation call) {
    const fw::App app = call.app();
    std::optional<std::string> slug = co_await caller_slug(call);
    if (!slug) {
        co_return;
    }
    if (has_open_sign_in(app, *slug)) {
        call.resolve(nullptr);
        co_return;
    }
    SessionResult session = co_await request_desktop_session(app, *slug);
    // A browser sign-in that started meanwhile owns the page now, whatever the request gave.
    const bool taken_over = has_open_sign_in(app, *slug);
    if (taken_over) {
        call.resolve(nullptr);
        co_return;
    }
    if (!session) {
        call.reject(session.error());
        co_return;
    }
    if (!session.value()) {
        call.resolve(nullptr);
        co_return;
    }
    fw::Result<std::string> text = serialize_session(*session.value());
    if (!text) {
        call.reject(text.error());
        co_return;
    }
    call.resolve(nlohmann::ordered_json::parse(text.value())); // the session keeps its member order
}

fw::Task forget_desktop_session(fw::Invocation call) {
    const fw::App app = call.app();
    std::optional<std::string> slug = co_await caller_slug(call);
    if (!slug) {
        co_return;
    }
    auto& state = broker_state(app);
    // Never both locks at once here; a flow that loses its entry ends silently at its next check.
    state.pending.with([&](auto& pending) { pending.erase(*slug); });
    state.finishing.with([&](auto& finishing) { finishing.erase(*slug); });

    std::optional<SavedSession> taken = co_await take_saved_session(app, *slug);
    if (!taken) {
        call.reject(credential_storage_unavailable);
        co_return;
    }
    if (!taken->ok()) {
        call.reject(taken->error());
        co_return;
    }
    if (!taken->value()) {
        call.resolve(nullptr);
        co_return;
    }
    auto client = service_http_client(app);
    if (!client) {
        call.reject(connection_unavailable);
        co_return;
    }
    fw::HttpRequest request = service_request("DELETE", "/api/auth/desktop/session");
    request.headers = {{"x-org-slug", *slug}, {"Authorization", "Bearer " + taken->value()->token}};
    // The local sign-out stands whatever the service answers.
    (void)co_await send_service_request(client.value(), std::move(request));
    call.resolve(nullptr);
}

fw::Task cancel_desktop_sign_in(fw::Invocation call) {
    const fw::App app = call.app();
    std::optional<std::string> slug = co_await caller_slug(call);
    if (!slug) {
        co_return;
    }
    auto& state = broker_state(app);
    const bool finishing = state.pending.with([&](auto& pending) {
        const bool saving = state.finishing.with([&](auto& finishing) { return finishing.contains(*slug); });
        if (!saving) {
            pending.erase(*slug);
        }
        return saving;
    });
    if (finishing) {
        call.reject(sign_in_finishing);
        co_return;
    }
    co_await notify_desktop_auth(app, *slug, "cancelled", "Sign-in cancelled.");
    call.resolve(nullptr);
}

} // namespace nuvek
