/*
 * Delivers a sign-in status to an organisation's workspace window in two ways: a page event
 * emitted directly, then a DOM event dispatched on the main thread. Both carry the same JSON
 * record built by auth_status_json.
 */
#include "auth_broker/auth_status.hpp"

#include "auth_broker/strict_json.hpp"

#include "page_events.hpp"
#include "service_url.hpp"

namespace nuvek {

std::string auth_status_json(const AuthStatus& status) {
    std::string out = "{\"state\":";
    append_json_string(out, status.state);
    out += ",\"message\":";
    append_json_string(out, status.message);
    out += '}';
    return out;
}

asio::awaitable<void> notify_desktop_auth(fw::App app, std::string slug, std::string state,
                                          std::string message) {
    const std::string label = workspace_label(slug);
    // The record is parsed back from the serialised text so that both events carry the same
    // members in the same order, "state" first.
    const auto record =
        nlohmann::ordered_json::parse(auth_status_json(AuthStatus{std::move(state), std::move(message)}));
    (void)app.emit_to(label, events::desktop_auth, record);
    auto dispatch = [&app, label, record] {
        (void)app.dispatch_dom_event(label, events::desktop_auth, record);
    };
    (void)co_await app.on_main(std::move(dispatch));
}

} // namespace nuvek
