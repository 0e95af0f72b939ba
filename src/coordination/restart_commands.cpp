// The control window's update restart and its cancellation, and the workspace pages' answers.
#include "commands.hpp"
#include "controls.hpp"
#include "coordination/quit_coordination.hpp"
#include "refusals.hpp"
#include "workspaces/workspace_caller.hpp"

#include "fw/app.hpp"

namespace nuvek {

void prepare_restart(fw::Invocation& call) {
    if (call.label() != controls_label) {
        call.reject(software_update_only);
        return;
    }
    // With no page to ask, "nuvek:restart-ready" is already on its way before this answer.
    auto id = begin_quit_request(call.app(), RequestKind::update_restart);
    if (!id) {
        call.reject(id.error());
        return;
    }
    call.resolve(*id);
}

void acknowledge_restart(fw::Invocation& call) {
    auto id = call.string_arg("id");
    if (!id) {
        call.reject(id.error());
        return;
    }
    auto allowed = call.bool_arg("allowed");
    if (!allowed) {
        call.reject(allowed.error());
        return;
    }
    if (auto page = workspace_page_of_call(call, nuvek_workspace_required); !page) {
        call.reject(page.error());
        return;
    }
    record_quit_reply(call.app(), call.label(), *id, *allowed, call.document());
    call.resolve(nullptr);
}

void cancel_restart(fw::Invocation& call) {
    auto id = call.string_arg("id");
    if (!id) {
        call.reject(id.error());
        return;
    }
    if (call.label() != controls_label) {
        call.reject(software_update_only);
        return;
    }
    decide_pending_request(call.app(), *id, false);
    call.resolve(nullptr);
}

} // namespace nuvek
