// The names of the events the host sends its pages: page events through the bridge's listener
// channels, and DOM events dispatched on a page's `window`.
#pragma once

namespace nuvek::events {

// Page events of the control window.
inline constexpr const char* native_section = "nuvek:native-section";         // the section's name
inline constexpr const char* close_blocked = "nuvek:close-blocked";           // no payload
inline constexpr const char* restart_ready = "nuvek:restart-ready";           // {"id","allowed"}
inline constexpr const char* workspace_failed = "nuvek:workspace-failed";     // {"label","kind"}
inline constexpr const char* workspaces_changed = "nuvek:workspaces-changed"; // no payload
inline constexpr const char* workspace_boundary = "nuvek:workspace-boundary"; // the slug

// Of a workspace page: a page event and a DOM event of the same name and record.
inline constexpr const char* desktop_auth = "nuvek:desktop-auth"; // {"state","message"}
// DOM events of a workspace page.
inline constexpr const char* desktop_prepare_quit = "nuvek:desktop-prepare-quit";               // {"id"}
inline constexpr const char* rendering_restart_cancelled = "nuvek:rendering-restart-cancelled"; // plain Event

} // namespace nuvek::events
