/*
 * Routes a call to its handler by command name: inline handlers run on the caller's call before
 * this returns, and spawned ones get a copy of the call as a task handed to the app. Names are
 * grouped by length and then compared exactly; an unmatched name gives false.
 */
#include "commands.hpp"

#include "fw/app.hpp"

#include <string_view>

namespace nuvek {

namespace {

// The copy goes into the coroutine because its parameter is by value; true lets matches chain with
// &&.
bool spawn(fw::Invocation& call, fw::Task (*body)(fw::Invocation)) {
    call.app().spawn(body(call));
    return true;
}

// True once the handler has run, whether it resolved, rejected or left the answer to a callback.
bool run_inline(fw::Invocation& call, void (*body)(fw::Invocation&)) {
    body(call);
    return true;
}

} // namespace

bool dispatch_command(fw::Invocation& call) {
    const std::string_view name = call.command();
    // The length picks the few names worth comparing.
    switch (name.size()) {
    case 13:
        if (name == "show_controls") {
            return run_inline(call, show_controls);
        }
        return false;
    // Four names of 14 characters share this case, each compared in turn.
    case 14:
        if (name == "open_downloads") {
            return run_inline(call, open_downloads);
        }
        if (name == "open_workspace") {
            return spawn(call, open_workspace);
        }
        if (name == "get_workspaces") {
            return spawn(call, get_workspaces);
        }
        if (name == "cancel_restart") {
            return run_inline(call, cancel_restart);
        }
        return false;
    case 15:
        // The && runs the handler only on an exact match; another 15-character name returns false
        // untouched.
        return name == "prepare_restart" && run_inline(call, prepare_restart);
    case 16:
        return name == "get_installation" && run_inline(call, get_installation);
    case 17:
        return name == "recover_workspace" && spawn(call, recover_workspace);
    case 19:
        if (name == "acknowledge_restart") {
            return run_inline(call, acknowledge_restart);
        }
        return name == "save_workspace_file" && spawn(call, save_workspace_file);
    case 20:
        return name == "set_gpu_acceleration" && run_inline(call, set_gpu_acceleration);
    case 21:
        return name == "restart_for_rendering" && run_inline(call, restart_for_rendering);
    case 22:
        if (name == "set_startup_fullscreen") {
            return spawn(call, set_startup_fullscreen);
        }
        if (name == "resume_desktop_session") {
            return spawn(call, resume_desktop_session);
        }
        if (name == "forget_desktop_session") {
            return spawn(call, forget_desktop_session);
        }
        return name == "cancel_desktop_sign_in" && spawn(call, cancel_desktop_sign_in);
    case 25:
        return name == "get_rendering_preferences" && run_inline(call, get_rendering_preferences);
    default:
        return false;
    }
}

} // namespace nuvek
