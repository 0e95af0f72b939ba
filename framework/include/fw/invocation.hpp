// One page call that passed the permission check: its caller, arguments and a reply channel that
// takes exactly one answer. Copies share the channel, so a spawned task can own the call.
#pragma once

#include "fw/document.hpp"
#include "fw/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fw {

class App;
struct InvocationState;

class Invocation {
public:
    Invocation(std::shared_ptr<InvocationState> state) : state_(std::move(state)) {}

    App& app() const;
    const std::string& command() const;
    const std::string& label() const; // the calling window's label
    const nlohmann::json& args() const;
    // The address of the document that made the call (which the window showed when it was taken):
    // rules on the calling page judge this, not whatever the window shows by the time they run.
    const std::string& page_url() const;
    // The document that made the call, as it was when its message arrived.
    const DocumentRef& document() const;

    // Argument readers; failures carry the bridge's argument error text.
    Result<std::string> string_arg(const std::string& key) const;
    Result<std::optional<std::string>> optional_string_arg(const std::string& key) const;
    Result<bool> bool_arg(const std::string& key) const;

    // Answer the call. Only the first answer counts; later ones are dropped.
    void resolve(const nlohmann::ordered_json& value) const;
    void reject(const std::string& message) const;
    bool answered() const;

private:
    std::shared_ptr<InvocationState> state_;
};

using CommandHandler = std::function<bool(Invocation&)>;

// A call made by the host itself (tests, the test control channel): `reply` receives the bridge's
// JSON answer text exactly once. Made on the main thread, it counts as made by the document that
// the window shows now.
Invocation make_invocation(App app, std::string command, std::string label, nlohmann::json args,
                           std::function<void(std::string)> reply);

} // namespace fw
