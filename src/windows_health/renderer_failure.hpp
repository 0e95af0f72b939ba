// Noticing a failed browser process behind a window: the window is marked, the control window is
// told and shown (not focused), so the user can reopen the workspace from there. A failed control
// window loads its page again, a bounded number of times; past that, only the user's asking for the
// window does (controls_recovery.hpp).
#pragma once

#include "fw/app.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace nuvek {

// The control window's own reloads: a web process that cannot start (a damaged engine install)
// ends again at once, and each reload would start another one, without end.
class ReloadBudget {
public:
    static constexpr std::size_t max_reloads = 3;
    static constexpr std::chrono::seconds period{60};

    // Whether a failure at `now` may load the page again; an admitted reload counts from then on.
    bool admit(std::chrono::steady_clock::time_point now);
    // The failures seen within the period, the refused one included.
    std::size_t recent() const { return reloads_.size() + 1; }
    // True the first time only: what the refusal means is said once.
    bool first_refusal() {
        const bool first = !refused_before_;
        refused_before_ = true;
        return first;
    }
    // Spent: a failure was refused, so the page has stayed blank since, whatever time has passed.
    bool exhausted() const { return refused_before_; }
    // A new budget, for a reload that the user asked for: its failures are counted, and said, anew.
    void renew() {
        reloads_.clear();
        refused_before_ = false;
    }

private:
    std::deque<std::chrono::steady_clock::time_point> reloads_;
    bool refused_before_ = false;
};

// Registers the failure handler of the window `label`; never fails toward the caller.
void watch_renderer_failure(const fw::App& app, const std::string& label);

// One reported failure of the window `label`, of the platform's failure kind. Main thread.
void on_renderer_failure(const fw::App& app, const std::string& label, int kind);

} // namespace nuvek
