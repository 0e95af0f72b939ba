// Which organisation a calling workspace window belongs to, judged by its label and an address:
// that of the page that made a call, or that of the page the window shows now.
#pragma once

#include "refusals.hpp"

#include "fw/app.hpp"
#include "fw/result.hpp"
#include "fw/url.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace nuvek {

// For commands that only a workspace page may call: judged by the calling page's own address.
fw::Result<std::string> workspace_slug_for_call(const fw::Invocation& call);

// For commands that any page of the service origin may call: the calling page's address, refused
// with `refusal` when it is elsewhere and with workspace_unavailable when the call carries none.
fw::Result<fw::Url> service_page_of_call(const fw::Invocation& call, const char* refusal);
// The same for a call that must come from a workspace window (any label "workspace-…"); `refusal`
// also refuses another window.
fw::Result<fw::Url> workspace_page_of_call(const fw::Invocation& call, const char* refusal);

// For work that is no page's call, on the runtime: the address is read on the main thread and awaited, so the
// worker is not blocked meanwhile. Arguments are taken by value: the coroutine outlives the call.
asio::awaitable<fw::Result<std::string>> workspace_slug_for_window(fw::App app, std::string label);

} // namespace nuvek
