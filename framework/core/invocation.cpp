/*
 * Carries one page command call. make_invocation puts the app, command, window label, arguments
 * and reply function into one shared InvocationState, together with the page URL and current
 * document at the time of the call. Invocation copies share that state. The typed argument readers
 * turn a missing or mistyped argument into the same "invalid args" error text. resolve and reject
 * both go through answer, so only the first reply is sent, and if the last copy goes without an
 * answer an error reply is sent unless release_silently is set.
 */
#include "invocation_state.hpp"

#include "app_core.hpp"

namespace fw {

namespace {

Error argument_error(const std::string& command, const std::string& key, const char* expected) {
    return error("invalid args `" + key + "` for command `" + command + "`: expected " + expected);
}

} // namespace

InvocationState::~InvocationState() {
    // Runs when the last shared owner lets go, so a handler that drops every copy without
    // answering still gives the page an error instead of a call that never settles.
    if (!done.load() && !release_silently) {
        answer(bridge_error("command `" + command + "` ended without an answer"));
    }
}

void InvocationState::answer(std::string reply_json) {
    bool expected = false;
    // The exchange flips done from false to true exactly once, so when resolve and reject race on
    // different threads only one reply is sent and the other returns.
    if (!done.compare_exchange_strong(expected, true)) {
        return;
    }
    reply(std::move(reply_json));
}

Invocation make_invocation(App app, std::string command, std::string label, nlohmann::json args,
                           std::function<void(std::string)> reply) {
    auto url = app.url(label);
    auto state = std::make_shared<InvocationState>(std::move(app), std::move(command), std::move(label),
                                                   std::move(args), std::move(reply));
    // A window with no URL gets an empty page_url rather than failing the call.
    state->page_url = url ? *url : std::string();
    // This is taken when the call is made, so handlers see the document that asked even if the
    // window loads another before they answer.
    state->document = state->app.current_document(state->label);
    return Invocation(std::move(state));
}

App& Invocation::app() const {
    return state_->app;
}
const std::string& Invocation::command() const {
    return state_->command;
}
const std::string& Invocation::label() const {
    return state_->label;
}
const nlohmann::json& Invocation::args() const {
    return state_->args;
}
const std::string& Invocation::page_url() const {
    return state_->page_url;
}
const DocumentRef& Invocation::document() const {
    return state_->document;
}

Result<std::string> Invocation::string_arg(const std::string& key) const {
    auto it = state_->args.find(key);
    // A value of another JSON type, such as a number, is rejected and not converted.
    if (it == state_->args.end() || !it->is_string()) {
        return argument_error(state_->command, key, "a string");
    }
    return it->get<std::string>();
}

Result<std::optional<std::string>> Invocation::optional_string_arg(const std::string& key) const {
    auto it = state_->args.find(key);
    // A missing key and JSON null both count as absent; any other non-string value is an error.
    if (it == state_->args.end() || it->is_null()) {
        return std::optional<std::string>();
    }
    if (!it->is_string()) {
        return argument_error(state_->command, key, "a string or null");
    }
    return std::optional<std::string>(it->get<std::string>());
}

Result<bool> Invocation::bool_arg(const std::string& key) const {
    auto it = state_->args.find(key);
    if (it == state_->args.end() || !it->is_boolean()) {
        return argument_error(state_->command, key, "a boolean");
    }
    return it->get<bool>();
}

void Invocation::resolve(const nlohmann::ordered_json& value) const {
    state_->answer(bridge_ok(value));
}
void Invocation::reject(const std::string& message) const {
    state_->answer(bridge_error(message));
}
bool Invocation::answered() const {
    return state_->done.load();
}

} // namespace fw
