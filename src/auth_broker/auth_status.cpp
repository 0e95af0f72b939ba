#include "auth_broker/auth_status.hpp"

#include "auth_broker/strict_json.hpp"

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
    const std::string payload = auth_status_json(AuthStatus{std::move(state), std::move(message)});
    (void)app.emit_to(label, "nuvek:desktop-auth", nlohmann::ordered_json::parse(payload));
    // The JSON object goes into the script unchanged, so the event's detail is that object.
    const std::string script =
        "window.dispatchEvent(new CustomEvent('nuvek:desktop-auth',{detail:" + payload + "}));";
    auto dispatch = [&app, label, script] {
        if (app.has_window(label)) {
            (void)app.evaluate(label, script);
        }
    };
    (void)co_await app.on_main(std::move(dispatch));
}

} // namespace nuvek
