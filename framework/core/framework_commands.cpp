// The framework's own page commands of the event and application groups.
#include "app_core.hpp"

#include "fw/bridge_scripts.hpp"

#include <optional>
#include <string>

namespace fw {

void install_event_commands(AppCore& core) {
    AppCore* c = &core;
    core.framework_commands["fw:event|listen"] = [c](Invocation& call) {
        auto event = call.string_arg("event");
        const auto& args = call.args();
        if (!event) {
            call.reject(event.error());
            return;
        }
        // The numbers from host_channel_base up are the host's own.
        if (!args.contains("handler") || !args["handler"].is_number_unsigned() ||
            args["handler"].get<std::uint64_t>() >= host_channel_base) {
            call.reject("invalid args `handler` for command `fw:event|listen`: expected a channel id");
            return;
        }
        auto id = args["handler"].get<std::uint64_t>();
        std::optional<std::string> held;
        if (auto record = c->window(call.label())) {
            std::lock_guard<std::mutex> guard(c->windows_mutex);
            record->listeners[*event].insert(id);
            // An event held for a later document goes to the first that listens for it.
            auto it = record->held_events.find(*event);
            if (it != record->held_events.end() && call.document().document > it->second.second) {
                held = std::move(it->second.first);
                record->held_events.erase(it);
            }
        }
        call.resolve(id);
        if (held) {
            // After the answer: the page's glue holds the channel from before it asked.
            (void)c->backend->evaluate(call.label(), page_delivery_script(c->identity, id, *held));
        }
    };
    core.framework_commands["fw:event|unlisten"] = [c](Invocation& call) {
        auto event = call.string_arg("event");
        const auto& args = call.args();
        if (!event) {
            call.reject(event.error());
            return;
        }
        if (!args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
            call.reject("invalid args `eventId` for command `fw:event|unlisten`: expected an event id");
            return;
        }
        if (auto record = c->window(call.label())) {
            std::lock_guard<std::mutex> guard(c->windows_mutex);
            record->listeners[*event].erase(args["eventId"].get<std::uint64_t>());
        }
        call.resolve(nullptr);
    };
}

void install_app_commands(AppCore& core) {
    AppCore* c = &core;
    core.framework_commands["fw:app|version"] = [c](Invocation& call) {
        call.resolve(c->context.product.version.to_string());
    };
}

} // namespace fw
