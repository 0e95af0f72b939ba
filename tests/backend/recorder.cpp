/*
 * Records every backend callback as a text event of the form "kind:label" plus an optional detail,
 * in a mutex-guarded list that the cases read through events, saw and count. Page messages are
 * also kept together with whether they arrived on the main thread, and each is answered from a
 * worker thread through backend->post. Cases steer decisions through close_handler,
 * navigation_handler and after_document_replaced, which reset clears along with both lists.
 * backend must be set before the first page message, since on_page_message uses it. asset serves
 * two fixed HTML pages.
 */
#include "contract.hpp"

#include <future>

namespace contract {

namespace {

// The content security policy attached to every served page: everything from the page's own
// origin, and besides that only an inline script matching the listed hash.
constexpr const char* page_policy = "default-src 'self'; script-src 'self' "
                                    "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

// "?" covers a value outside the named enumerators.
const char* event_name(fw::WindowEvent event) {
    switch (event) {
    case fw::WindowEvent::focused:
        return "focused";
    case fw::WindowEvent::unfocused:
        return "unfocused";
    case fw::WindowEvent::close_requested:
        return "close_requested";
    case fw::WindowEvent::destroyed:
        return "destroyed";
    }
    return "?";
}

} // namespace

// started and backend are left untouched, so a reset between cases keeps the harness wiring
// intact.
void Recorder::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
    messages_.clear();
    close_handler = nullptr;
    navigation_handler = nullptr;
    after_document_replaced = nullptr;
}

void Recorder::add(std::string event) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(std::move(event));
}

std::vector<std::string> Recorder::events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
}

bool Recorder::saw(const std::string& event) {
    return count(event) > 0;
}

// Compares whole strings, so "destroyed:a" does not count "destroyed:ab".
std::size_t Recorder::count(const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) {
        n += e == event ? 1 : 0;
    }
    return n;
}

std::vector<std::pair<std::string, bool>> Recorder::messages() {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
}

// In the GTK harness this callback is where the entire test run takes place.
void Recorder::on_started() {
    if (started) {
        started();
    }
}

// Answered as the framework answers: from a worker, through the main loop; the worker drops the
// last copy of the answer callback.
void Recorder::on_page_message(const std::string& label, std::string_view message,
                               std::function<void(std::string)> reply) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Records whether the backend delivered the message on its main thread.
        messages_.emplace_back(message, backend->on_main_thread());
    }
    add("message:" + label);
    // The detached thread copies the backend pointer and never touches the Recorder.
    fw::Backend* be = backend;
    // The answer is "reply:" followed by the message. The worker waits only if post accepted the
    // closure; ran lives on the worker's stack, and that wait keeps it alive until the closure has
    // set it.
    std::thread([be, reply = std::move(reply), text = "reply:" + std::string(message)]() mutable {
        std::promise<void> ran;
        if (be->post([&] {
                reply(text);
                ran.set_value();
            })) {
            ran.get_future().wait();
        }
    }).detach();
}

// A query of the navigation filter, asked without a navigation; not a report of its own.
std::optional<bool> Recorder::navigation_allowed(const std::string& label, const std::string& url) {
    // Unlike on_navigation, a missing handler gives no answer at all instead of allowing.
    if (!navigation_handler) {
        return std::nullopt;
    }
    return navigation_handler(label, url);
}

// The event is recorded before the hook runs, so anything the hook causes, such as a message,
// appears after "document:label".
void Recorder::on_document_replaced(const std::string& label) {
    add("document:" + label);
    if (after_document_replaced) {
        after_document_replaced(label);
    }
}

bool Recorder::on_navigation(const std::string& label, const std::string& url) {
    add("navigation:" + label + ":" + url);
    // Navigation is allowed unless a handler says otherwise.
    return navigation_handler ? navigation_handler(label, url) : true;
}

void Recorder::on_new_window(const std::string& label, const std::string& url) {
    add("new_window:" + label + ":" + url);
}

bool Recorder::on_close_requested(const std::string& label) {
    add("close_requested:" + label);
    // Close requests are refused by default.
    return close_handler ? close_handler(label) : false;
}

void Recorder::on_window_event(const std::string& label, fw::WindowEvent event) {
    add(std::string(event_name(event)) + ":" + label);
}

void Recorder::on_destroyed(const std::string& label) {
    add("destroyed:" + label);
}

void Recorder::on_process_failed(const std::string& label, int kind) {
    // The failure kind is recorded as its number, for example "process_failed:main:2".
    add("process_failed:" + label + ":" + std::to_string(kind));
}

void Recorder::on_menu(const std::string& id) {
    add("menu:" + id);
}

// Only the two listed paths exist; any other path gives nullopt. The body ends with the path, so
// the two pages can be told apart by their text.
std::optional<fw::AssetResponse> Recorder::asset(const std::string& path) {
    if (path != "/index.html" && path != "/second.html") {
        return std::nullopt;
    }
    fw::AssetResponse response;
    response.bytes = "<!doctype html><meta charset=utf-8><title>contract</title><p>" + path;
    response.content_type = "text/html; charset=utf-8";
    response.content_security_policy = page_policy;
    return response;
}

} // namespace contract
