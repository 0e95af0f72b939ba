// The refusal texts that more than one command answers with.
#pragma once

namespace nuvek {

// A command of the control window called from another window.
inline constexpr const char* software_update_only = "This action belongs to Software Update.";
// A command of a workspace page called from elsewhere, or from a page it does not allow.
inline constexpr const char* workspace_required = "Workspace required";
// A command of a page on the service origin called from elsewhere.
inline constexpr const char* nuvek_workspace_required = "NUVEK workspace required";
// The calling page's address could not be read.
inline constexpr const char* workspace_unavailable = "Workspace unavailable";
// No HTTPS client could be made for the service.
inline constexpr const char* connection_unavailable = "Connection unavailable";

// Another request is open.
inline constexpr const char* request_open_error = "Finish the open save or close request first.";
inline constexpr const char* app_request_open_error =
    "Finish the open restart or quit request before opening another workspace.";

} // namespace nuvek
