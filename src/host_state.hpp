// The host's managed state: four parts, each behind its own lock. No part's lock is held while
// another is taken, nor while a window, a page or another module is called.
#pragma once

#include "fw/app.hpp"
#include "fw/locked.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace nuvek {

// What a request asks the workspace pages to allow.
enum class RequestKind {
    close_window,      // one workspace window closes
    quit,              // the application quits
    rendering_restart, // the application restarts with new rendering settings
    update_restart,    // the control window restarts the application for an update
};

// The one open quit, restart or close request.
struct QuitRequest {
    std::string id;                    // version-4 UUID, lower-case hyphenated
    std::optional<std::string> window; // set only for a close request
    std::set<std::string> waiting;     // workspace windows still to answer
    RequestKind kind = RequestKind::update_restart;
    std::set<std::string> delivered{}; // asked windows whose page has the prepare-quit event
    // The document each concerned window showed when the request was opened: only its answer
    // counts, and only that window (not one built later under its label) is acted on.
    std::map<std::string, fw::DocumentRef> asked{};
};

struct HostState {
    fw::Locked<std::optional<QuitRequest>> open_request;
    fw::Locked<std::set<std::string>> close_allowed;
    fw::Locked<std::set<std::string>> failed_workspaces;
    fw::Locked<std::map<std::string, bool>> startup_fullscreen;
};

inline HostState& host_state(const fw::App& app) {
    return app.state<HostState>();
}

} // namespace nuvek
