// The shared state of one page call; the last copy to go answers a call that nobody answered.
#pragma once

#include "fw/app.hpp"
#include "fw/invocation.hpp"

#include <atomic>

namespace fw {

struct InvocationState {
    InvocationState(App app, std::string command, std::string label, nlohmann::json args,
                    std::function<void(std::string)> reply)
        : app(std::move(app)), command(std::move(command)), label(std::move(label)), args(std::move(args)),
          reply(std::move(reply)) {}
    ~InvocationState();

    // Sends the reply text once; later calls do nothing.
    void answer(std::string reply_json);

    App app;
    std::string command;
    std::string label;
    nlohmann::json args;
    std::function<void(std::string)> reply;
    std::string page_url;
    DocumentRef document;
    std::atomic<bool> done{false};
    bool release_silently = false; // set when the bridge answers itself (not found)
};

} // namespace fw
