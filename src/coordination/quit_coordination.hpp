// Asking the workspace pages before a window closes, the application quits or it restarts, and
// acting once every asked page has allowed it. At most one request is open at a time; whoever
// takes it out of the host state (an answer, a refusal, the waiter, the control window) decides it.
#pragma once

#include "host_state.hpp"
#include "refusals.hpp"

#include "fw/app.hpp"
#include "fw/result.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nuvek {

// Opens a request of `kind`; `window` names the window of a close request and is empty for the
// others. Gives the new id (a version-4 UUID), or request_open_error when a request is open already. Runs on
// the main thread; the request may already be decided (and a quit carried out) when this returns.
fw::Result<std::string> begin_quit_request(const fw::App& app, RequestKind kind,
                                           std::optional<std::string> window = std::nullopt);

// One window's answer; ignored unless the request with `id` is open and still awaits `label`. A
// page's own answer names the document it came `from`, which must be the one that was asked.
void record_quit_reply(const fw::App& app, const std::string& label, const std::string& id, bool allowed,
                       const std::optional<fw::DocumentRef>& from = std::nullopt);

// The window `label` is gone (main thread, as it goes): a close request of its own ends without being
// carried out or refused, and an application-wide request stops waiting for it.
void leave_quit_request(const fw::App& app, const std::string& label);

// Decides the open request when its id is `id`: carried out when `allowed`, refused otherwise.
void decide_pending_request(const fw::App& app, const std::string& id, bool allowed);

// Body of a request's waiter thread: sleeps `delay` (the waiter delay when the request was opened),
// then, on the main thread, lets the still awaited windows whose page never got the request (its
// web process ran no scripts) allow, and refuses the request if it is still open.
void request_timeout_waiter(fw::App app, std::string id, std::chrono::nanoseconds delay);

// "nuvek:restart-ready" {"id","allowed"} to the control window.
fw::Status emit_restart_ready(const fw::App& app, const std::string& id, bool allowed);

// The workspace windows a request concerns: all of them, or only `window` for a close request.
std::vector<std::string> select_workspace_windows(const fw::App& app,
                                                  const std::optional<std::string>& window);

// True when the path is "/app" or ends in "/app".
bool path_ends_with_app(std::string_view path);

// Seams for tests; the product keeps the defaults (45 s, and the framework's restart, which
// re-executes the process).
void set_waiter_delay(std::chrono::nanoseconds delay);
void set_restart_action(std::function<void(const fw::App&)> action);
void reset_coordination_seams();

} // namespace nuvek
