// Sign-in statuses for the workspace page of an organisation: a page event and a DOM event, both
// named "nuvek:desktop-auth", carrying {"state":…,"message":…}.
#pragma once

#include "fw/app.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace nuvek {

struct AuthStatus {
    std::string state; // "waiting", "complete", "cancelled" or "failed"
    std::string message;
};

// Compact, "state" first.
std::string auth_status_json(const AuthStatus& status);

// Never fails: a status that cannot be delivered (no window, no listener yet) is dropped. The DOM
// event is dispatched on the main thread, which the caller awaits, so statuses keep their order.
asio::awaitable<void> notify_desktop_auth(fw::App app, std::string slug, std::string state,
                                          std::string message);

} // namespace nuvek
