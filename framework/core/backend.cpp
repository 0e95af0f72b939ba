// What every backend shares: running work on the main thread from anywhere, and DOM events as
// scripts of the page.
#include "fw/backend.hpp"

#include "page_scripts.hpp"

#include <utility>

namespace fw {

bool run_on_main_thread(Backend& backend, std::function<void()> task) {
    if (backend.on_main_thread()) {
        task();
        return true;
    }
    return backend.post(std::move(task));
}

Status Backend::dispatch_dom_event(const std::string& label, const std::string& name,
                                   const std::optional<nlohmann::ordered_json>& detail,
                                   ScriptDone delivered) {
    if (!delivered) {
        return evaluate(label, dom_event_script(name, detail));
    }
    // Reported once the page has the event queued, not once its listeners return: a listener that
    // waits for its user (a confirm()) must not hold back what the host learns.
    return evaluate_then(label, queued_dom_event_script(name, detail), std::move(delivered));
}

} // namespace fw
