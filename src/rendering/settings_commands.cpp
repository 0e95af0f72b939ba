// The settings page's three commands: read the preference, save a new one, restart to apply it.
#include "commands.hpp"
#include "coordination/quit_coordination.hpp"
#include "rendering/preferences.hpp"
#include "service_url.hpp"
#include "workspaces/workspace_caller.hpp"

#include "fw/url.hpp"

#include <nlohmann/json.hpp>

namespace nuvek {

namespace rendering {

// A restart is required whenever the preference in effect differs from the saved one in any field,
// the version included. For example, if the setting was saved as off while this run started with
// acceleration on, the reply is enabled false, activeEnabled true, restartRequired true.
PreferencesReply make_reply(const StateData& data) {
    PreferencesReply reply;
    reply.enabled = data.saved.gpu_acceleration;
    reply.active_enabled = data.active.gpu_acceleration;
    reply.restart_required = !(data.active == data.saved);
    reply.warning = data.warning;
    return reply;
}

// Only a workspace page whose address lies at its own organisation's path passes. A caller that is
// no workspace keeps the caller check's own error, and any other address gets
// settings_page_message.
fw::Status require_settings_page(const fw::Invocation& call) {
    auto slug = workspace_slug_for_call(call);
    if (!slug) {
        return fw::error(slug.error());
    }
    auto parsed = fw::Url::parse(call.page_url());
    if (!parsed || !is_org_path(*slug, *parsed)) {
        return fw::error(settings_page_message);
    }
    return fw::Status::success();
}

// A failed result is rejected as it is. Otherwise the keys go out in this order, supported is
// always true, and an absent warning is sent as null.
void reply_preferences(fw::Invocation& call, const fw::Result<PreferencesReply>& reply) {
    if (!reply) {
        call.reject(reply.error());
        return;
    }
    nlohmann::ordered_json body;
    body["enabled"] = reply->enabled;
    body["activeEnabled"] = reply->active_enabled;
    body["restartRequired"] = reply->restart_required;
    body["supported"] = true;
    body["warning"] =
        reply->warning ? nlohmann::ordered_json(*reply->warning) : nlohmann::ordered_json(nullptr);
    call.resolve(body);
}

} // namespace rendering

void get_rendering_preferences(fw::Invocation& call) {
    if (auto guard = rendering::require_settings_page(call); !guard) {
        call.reject(guard.error());
        return;
    }
    // The state is copied out of its lock, and the reply is built from the copy.
    auto data = rendering_state(call.app()).data.copy();
    rendering::reply_preferences(call, rendering::make_reply(data));
}

void set_gpu_acceleration(fw::Invocation& call) {
    // The argument is judged before the caller.
    auto enabled = call.bool_arg("enabled");
    if (!enabled) {
        call.reject(enabled.error());
        return;
    }
    if (auto guard = rendering::require_settings_page(call); !guard) {
        call.reject(guard.error());
        return;
    }
    // Saving returns the new reply or its error, and either is answered the same way as a read.
    rendering::reply_preferences(call, rendering::save_preferences(call.app(), *enabled));
}

void restart_for_rendering(fw::Invocation& call) {
    if (auto guard = rendering::require_settings_page(call); !guard) {
        call.reject(guard.error());
        return;
    }
    auto data = rendering_state(call.app()).data.copy();
    // With nothing to apply, the call succeeds without opening any quit request.
    if (data.active == data.saved) {
        call.resolve(nullptr);
        return;
    }
    // With no page to ask, the restart happens inside this call and the page gets no answer.
    auto opened = begin_quit_request(call.app(), RequestKind::rendering_restart);
    if (!opened) {
        call.reject(opened.error());
        return;
    }
    call.resolve(nullptr);
}

} // namespace nuvek
