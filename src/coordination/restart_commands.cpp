// The control window's update restart and its cancellation, and the workspace pages' answers.
#include "commands.hpp"
#include "controls.hpp"
#include "coordination/quit_coordination.hpp"
#include "service_url.hpp"

#include "fw/app.hpp"
#include "fw/url.hpp"

#include <string_view>

namespace nuvek {

namespace {

constexpr const char* software_update_only = "This action belongs to Software Update.";
constexpr const char* workspace_page_required = "NUVEK workspace required";

bool has_workspace_prefix(std::string_view label) {
    constexpr std::string_view prefix = "workspace-";
    return label.size() >= prefix.size() && label.substr(0, prefix.size()) == prefix;
}

} // namespace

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
    if (!has_workspace_prefix(call.label())) {
        call.reject(workspace_page_required);
        return;
    }
    if (call.page_url().empty()) {
        call.reject("Workspace unavailable");
        return;
    }
    auto parsed = fw::Url::parse(call.page_url());
    if (!parsed || !is_service_origin(*parsed)) {
        call.reject(workspace_page_required);
        return;
    }
    record_quit_reply(call.app(), call.label(), *id, *allowed);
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
