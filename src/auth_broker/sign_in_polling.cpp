/*
 * Runs one browser sign-in from its first poll to its end. The workspace's entry in broker state's
 * `pending` map (slug to request id) makes the sign-in current, and the flow checks this again
 * after each wait; losing it ends the flow silently. Once the exchange answers with 2xx, its
 * tenant, token and target are checked and `commit_sign_in` saves the credential under the
 * `pending` lock, also marking the request in `finishing`. Next a session is requested with that
 * saved credential and handed to the workspace window's page. `CleanUp` removes this sign-in's own
 * entries on every exit.
 */
#include "auth_broker/sign_in_polling.hpp"

#include "auth_broker/auth_status.hpp"
#include "auth_broker/broker_state.hpp"
#include "auth_broker/credential.hpp"
#include "auth_broker/service_client.hpp"
#include "auth_broker/sign_in.hpp"

#include "service_url.hpp"
#include "workspaces/workspace_caller.hpp"

namespace nuvek {

namespace {

constexpr const char* timed_out = "Sign-in timed out. Start again from NUVEK.";
constexpr const char* interrupted = "Sign-in interrupted";
constexpr const char* not_completed = "Sign-in could not be completed. Start again from NUVEK.";
constexpr const char* invalid_sign_in_response = "Invalid sign-in response";
constexpr const char* sign_in_unavailable = "Sign-in unavailable";
constexpr const char* workspace_changed = "Workspace changed during sign-in";
constexpr const char* invalid_session = "Invalid session";
constexpr const char* complete_message = "Opening your workspace\u2026";

// Entries of a newer sign-in of the same workspace are left alone. Runs also when the flow's frame
// is destroyed without finishing.
struct CleanUp {
    // Refers to the `OpenSignIn` parameter of `poll_and_finish`, declared before `clean_up`, so
    // the reference is still valid when the destructor runs.
    const OpenSignIn& sign_in;
    ~CleanUp() {
        auto& state = broker_state(sign_in.app);
        // `finishing` is taken inside `pending`, the same nesting `commit_sign_in` and the cancel
        // command use.
        state.pending.with([&](auto& pending) {
            auto own = [&](auto& map) {
                const auto it = map.find(sign_in.slug);
                // An entry is erased only when it holds this request id. If the slug now maps to a
                // newer sign-in's id, that entry stays.
                if (it != map.end() && it->second == sign_in.request_id) {
                    map.erase(it);
                }
            };
            own(pending);
            state.finishing.with(own);
        });
    }
};

bool current(const OpenSignIn& s) {
    return is_current_sign_in(s.app, s.slug, s.request_id);
}

// Polls until a 2xx answer (its body, or none when it could not be read) or the end's message;
// both empty: the sign-in stopped being current.
struct PollEnd {
    std::optional<std::string> message;
    std::optional<fw::HttpResult> answer;
};

asio::awaitable<PollEnd> poll_exchange(const OpenSignIn& s) {
    const std::function<void()> pause = broker_state(s.app).services.pause_between_polls;
    for (;;) {
        // The deadline and currency are checked before every pause. At the deadline `timed_out` is
        // reported only while still current; a cancelled or replaced sign-in returns both members
        // empty.
        if (!(std::chrono::steady_clock::now() < s.deadline) || !current(s)) {
            co_return PollEnd{current(s) ? std::optional<std::string>(timed_out) : std::nullopt,
                              std::nullopt};
        }
        // Copied each round because `blocking` takes the function by move.
        std::function<void()> one_pause = pause;
        // An empty result means the pause could not run on a blocking thread, and the flow ends as
        // `interrupted`.
        if (!co_await s.app.blocking(std::move(one_pause))) {
            co_return PollEnd{interrupted, std::nullopt};
        }
        fw::HttpRequest request = service_request("POST", "/api/auth/qav/exchange");
        request.headers = {{"content-type", "application/json"}};
        request.body = exchange_body(s.request_id, s.proof, s.slug);
        fw::HttpResult answer = co_await send_service_request(s.client, std::move(request));
        const long status = answered_status(answer);
        // Only these two statuses repeat the loop, so it ends on the deadline, loss of currency,
        // or any other status. A 500, for instance, gives `not_completed`.
        if (status == 0 || status == 404) {
            continue; // not finished in the browser yet, or a failed request: ask again
        }
        if (status < 200 || status > 299) {
            co_return PollEnd{not_completed, std::nullopt};
        }
        // This may be an `HttpError` with a 2xx status; `poll_and_finish` then finds no body and
        // reports `invalid_sign_in_response`.
        co_return PollEnd{std::nullopt, std::move(answer)};
    }
}

// Gives the session to the page of the workspace window, when there is one.
asio::awaitable<std::optional<std::string>> hand_over(const OpenSignIn& s, const Session& session) {
    const std::string label = workspace_label(s.slug);
    // With no window the hand-over is skipped without error; the credential is already saved and
    // the "complete" status still follows.
    if (!s.app.has_window(label)) {
        co_return std::nullopt;
    }
    fw::Result<std::string> owner = co_await workspace_slug_for_window(s.app, label);
    if (!owner) {
        co_return owner.error();
    }
    // The window may have moved to another workspace while the sign-in ran.
    if (owner.value() != s.slug) {
        co_return workspace_changed;
    }
    fw::Result<std::string> text = serialize_session(session);
    if (!text) {
        co_return invalid_session;
    }
    // The serialized session is valid JSON, so it is embedded directly as the call's first
    // argument.
    const std::string script = "window.__NUVEK_DESKTOP__.acceptSession(" + text.value() + ",true);";
    const fw::App app = s.app;
    // Captures `app` by reference; the local lives in this coroutine frame, which outlasts the
    // awaited call.
    auto accept = [&app, label, script] { return app.evaluate(label, script); };
    auto evaluated = co_await app.on_main(std::move(accept));
    if (!evaluated || !evaluated->ok()) {
        co_return workspace_unavailable;
    }
    // The results of show and focus are ignored, so neither failing undoes the sign-in.
    auto bring_forward = [&app, label] {
        (void)app.show(label);
        (void)app.focus(label);
    };
    (void)co_await app.on_main(std::move(bring_forward));
    co_return std::nullopt;
}

} // namespace

fw::Result<bool> commit_sign_in(const fw::App& app, const std::string& slug, const std::string& request_id,
                                const std::string& token, const std::string& target) {
    auto& state = broker_state(app);
    // `pending` stays locked while the credential is saved, so a cancel cannot slip in between.
    return state.pending.with([&](auto& pending) -> fw::Result<bool> {
        const auto it = pending.find(slug);
        if (it == pending.end() || it->second != request_id) {
            return false;
        }
        // Marked as finishing before the store is written. A cancel that checks `finishing` under
        // `pending` is then refused instead of erasing the entry, and this mark stays even if the
        // store fails, until `CleanUp` runs.
        state.finishing.with([&](auto& finishing) { finishing[slug] = request_id; });
        fw::Status stored = store_saved_session(app, slug, Credential{token, target});
        if (!stored) {
            return fw::error(stored.error());
        }
        return true;
    });
}

asio::awaitable<std::optional<std::string>> poll_and_finish(OpenSignIn s) {
    CleanUp clean_up{s};
    PollEnd polled = co_await poll_exchange(s);
    // No answer means either a message or a silent end; `message` is already empty for the silent
    // case.
    if (!polled.answer) {
        co_return polled.message;
    }
    const auto* response = std::get_if<fw::HttpResponse>(&*polled.answer);
    const auto signed_in = response ? read_sign_in_return(response->body) : std::nullopt;
    if (!signed_in) {
        co_return invalid_sign_in_response;
    }
    // The exchange's return must match this workspace, carry a well-formed token and name an
    // allowed return target.
    if (signed_in->tenant != s.slug || !is_session_token(signed_in->token) ||
        !is_allowed_return_target(s.slug, signed_in->target)) {
        co_return sign_in_mismatch;
    }

    // Checked before the blocking hop to skip needless work; `commit_sign_in` checks the same
    // thing again under the lock.
    if (!current(s)) {
        co_return std::nullopt;
    }
    const fw::App app = s.app;
    auto commit = [&app, slug = s.slug, id = s.request_id, ret = *signed_in] {
        return commit_sign_in(app, slug, id, ret.token, ret.target);
    };
    auto committed = co_await app.blocking(std::move(commit));
    if (!committed) {
        co_return credential_storage_unavailable;
    }
    if (!committed->ok()) {
        co_return committed->error();
    }
    // `false` means another sign-in or a cancel took the entry before the save, so nothing was
    // stored.
    if (!committed->value() || !current(s)) {
        co_return std::nullopt;
    }

    // Uses the credential just saved. A 401 or 403 here removes that credential again through
    // `request_desktop_session`.
    SessionResult session = co_await request_desktop_session(app, s.slug);
    if (!session) {
        co_return session.error();
    }
    // Nothing saved right after a successful commit, for instance because a forget ran in between,
    // gives `sign_in_unavailable`.
    if (!session.value()) {
        co_return sign_in_unavailable;
    }
    if (!current(s)) {
        co_return std::nullopt;
    }
    if (auto failed = co_await hand_over(s, *session.value())) {
        co_return failed;
    }
    co_await notify_desktop_auth(app, s.slug, "complete", complete_message);
    co_return std::nullopt;
}

} // namespace nuvek
