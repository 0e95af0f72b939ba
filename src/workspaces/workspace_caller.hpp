// Which organisation a calling workspace window belongs to, judged by its label and an address:
// that of the page that made a call, or that of the page the window shows now.
#pragma once

#include "fw/app.hpp"
#include "fw/result.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace nuvek {

inline constexpr const char* workspace_required = "Workspace required";
inline constexpr const char* workspace_unavailable = "Workspace unavailable";

// For commands that only a workspace page may call: judged by the calling page's own address.
fw::Result<std::string> workspace_slug_for_call(const fw::Invocation& call);

// For work that is no page's call, on the runtime: the address is read on the main thread and awaited, so the
// worker is not blocked meanwhile. Arguments are taken by value: the coroutine outlives the call.
asio::awaitable<fw::Result<std::string>> workspace_slug_for_window(fw::App app, std::string label);

} // namespace nuvek
