// The 17 page commands. Inline ones answer on the main thread before the dispatcher returns;
// spawned ones are tasks on the runtime that own their call and answer it themselves.
#pragma once

#include "fw/invocation.hpp"
#include "fw/runtime.hpp"

namespace nuvek {

// Routes a call to its command; false when the name is none of the 17 (the bridge then answers
// that the command was not found).
bool dispatch_command(fw::Invocation& call);

// Inline.
void show_controls(fw::Invocation& call);
void open_downloads(fw::Invocation& call);
void get_installation(fw::Invocation& call);
void prepare_restart(fw::Invocation& call);
void acknowledge_restart(fw::Invocation& call);
void cancel_restart(fw::Invocation& call);
void get_rendering_preferences(fw::Invocation& call);
void set_gpu_acceleration(fw::Invocation& call);
void restart_for_rendering(fw::Invocation& call);

// Spawned.
fw::Task open_workspace(fw::Invocation call);
fw::Task get_workspaces(fw::Invocation call);
fw::Task recover_workspace(fw::Invocation call);
fw::Task set_startup_fullscreen(fw::Invocation call);
fw::Task resume_desktop_session(fw::Invocation call);
fw::Task forget_desktop_session(fw::Invocation call);
fw::Task cancel_desktop_sign_in(fw::Invocation call);
fw::Task save_workspace_file(fw::Invocation call);

} // namespace nuvek
