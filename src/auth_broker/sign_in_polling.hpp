// The second half of a browser sign-in: polling the exchange until the browser step is done, then
// the commit, the session and the hand-off to the page.
#pragma once

#include "auth_broker/broker_services.hpp"

#include "fw/app.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace nuvek {

struct OpenSignIn {
    fw::App app;
    std::string slug;
    std::string request_id;
    std::string proof; // sent only in the exchange body
    std::shared_ptr<HttpTransport> client;
    std::chrono::steady_clock::time_point deadline;
};

// Runs from the first poll to the end; every end removes this sign-in's own entries first.
asio::awaitable<std::optional<std::string>> poll_and_finish(OpenSignIn sign_in);

} // namespace nuvek
