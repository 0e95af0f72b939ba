// Which organisation a calling workspace window belongs to, judged by its label and the address
// its page shows now. Commands that only a workspace page may call identify their caller here.
#pragma once

#include "fw/app.hpp"
#include "fw/result.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace nuvek {

inline constexpr const char* workspace_required = "Workspace required";
inline constexpr const char* workspace_unavailable = "Workspace unavailable";

// For command bodies on the runtime: the address is read on the main thread and awaited, so the
// worker is not blocked meanwhile. Arguments are taken by value: the coroutine outlives the call.
asio::awaitable<fw::Result<std::string>> workspace_slug_for_window(fw::App app, std::string label);

// For inline commands, which already run on the main thread.
fw::Result<std::string> workspace_slug_for_window_now(const fw::App& app, const std::string& label);

} // namespace nuvek
