// Workspace windows: one native window per organisation, labelled "workspace-" + slug, with its own
// browser storage, the injected workspace script and the handlers that keep it on its workspace.
#pragma once

#include "refusals.hpp"

#include "fw/app.hpp"
#include "fw/result.hpp"
#include "fw/window.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace nuvek {

// True while a quit, rendering restart or update restart request is open (a close request is not).
bool application_wide_request_open(const fw::App& app);

// Opens the workspace of `slug` for the calling window `caller` (only "controls" may), or brings its
// open window forward. Runs on a worker; every window operation is posted to the main thread.
asio::awaitable<fw::Status> open_workspace_window(fw::App app, std::string caller, std::string slug);

// The workspace script with its placeholders filled for this window.
std::string workspace_script_for(std::string_view slug, bool gpu_acceleration);

// The window's handlers (main thread).
bool on_workspace_navigation(const fw::App& app, const std::string& slug, const std::string& url);
// The navigation handler's answer without its side effects.
bool workspace_navigation_allowed(const std::string& slug, const std::string& url);
void on_workspace_new_window(const fw::App& app, const std::string& slug, const std::string& url);
void on_workspace_window_event(const fw::App& app, const std::string& label, fw::WindowEventContext& event);

// Hands an intercepted sign-in link to the desktop sign-in without waiting for it.
void spawn_desktop_sign_in(const fw::App& app, const std::string& slug, const std::string& url);

} // namespace nuvek
