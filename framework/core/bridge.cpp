// The host side of the page-to-host bridge: decode, check the key, the caller and its grants,
// then hand the call to the framework's or the application's command handler.
#include "app_core.hpp"
#include "bridge_pieces.hpp"
#include "invocation_state.hpp"

#include <cstdio>

namespace fw {

std::string bridge_ok(const nlohmann::ordered_json& value) {
    nlohmann::ordered_json reply = {{"ok", true}, {"value", value}};
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bridge_error(const std::string& message) {
    nlohmann::json reply = {{"ok", false}, {"error", message}};
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppCore::on_page_message(const std::string& label, std::string_view message,
                              std::function<void(std::string)> reply) {
    // Answers may come from any thread; the web view takes them on the main thread.
    Backend* be = backend.get();
    auto send = [be, reply = std::move(reply)](std::string text) {
        (void)run_on_main_thread(*be, [reply, text = std::move(text)]() mutable { reply(std::move(text)); });
    };
    Result<std::string_view> body = bridge_message_body(message, bridge_key);
    if (!body) {
        send(bridge_error(body.error()));
        return;
    }
    // A long call comes in pieces; each but the last is acknowledged once it is kept.
    std::string whole;
    if (body->starts_with('*')) {
        std::shared_ptr<WindowRecord> record = window(label);
        if (!record) {
            send(bridge_error("the calling web view is not available"));
            return;
        }
        auto added = record->pieces.add(body->substr(1));
        if (!added) {
            send(bridge_error(added.error()));
            return;
        }
        if (!*added) {
            send(bridge_ok(nullptr));
            return;
        }
        whole = std::move(**added);
        *body = whole;
    }
    Result<BridgeCall> decoded = decode_bridge_call(*body);
    std::string().swap(whole); // the call holds what it needs of it
    if (!decoded) {
        send(bridge_error(decoded.error()));
        return;
    }
    std::string command = std::move(decoded->command);
    Result<std::string> shown = backend->url(label);
    if (!shown) {
        send(bridge_error("the calling web view is not available"));
        return;
    }
    // Judged by the document that sent the call, which must still be the one the window shows: a
    // page's calls still queued when the window moved on to another document are refused.
    const std::string& sender = decoded->sender_url;
    if (sender != *shown) {
        send(bridge_error("the calling document is no longer shown in window " + label));
        return;
    }
    bool local = identity.is_app_page(sender);
    if (!call_permitted(context.grants, command, label, sender, local)) {
        send(bridge_error("command " + command + " not allowed for window " + label));
        return;
    }
    nlohmann::json args = std::move(decoded->args);
    auto state = std::make_shared<InvocationState>(handle(), command, label, std::move(args), send);
    state->page_url = std::move(decoded->sender_url);
    Invocation call(state);
    auto fw_command = framework_commands.find(command);
    bool handled = false;
    if (fw_command != framework_commands.end()) {
        fw_command->second(call);
        handled = true;
    } else if (command_handler) {
        handled = command_handler(call);
    }
    if (!handled && !call.answered()) {
        state->release_silently = true;
        state->answer(bridge_error("command " + command + " not found"));
    }
}

} // namespace fw
