// The opener: launches of the system browser run asynchronously in the backend, and the pages of
// each window may cause only a few of them in a short time, so that no page can open dozens of
// browser tabs. The application's own launches for a window (a sign-in it runs) are not counted
// against its pages, but have a bound of their own, since a page can start them too: a page that
// starts and cancels sign-ins in a loop would otherwise open the browser without end.
#include "app_core.hpp"
#include "fw/sliding_window.hpp"

#include <cstdio>

namespace fw {

bool BrowserLaunches::admit(const std::string& label, std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> guard(mutex);
    return admit_within(recent[label], per_window, interval, now);
}

namespace {

void launch(const AppCore& core, const std::string& label, const std::string& url,
            std::function<void(Status)> done) {
    core.backend->open_uri(
        url, [program = core.identity.program, label, done = std::move(done)](Status opened) {
            if (!opened) {
                std::fprintf(stderr, "%s: the browser could not be opened for window %s: %s\n",
                             program.c_str(), label.c_str(), opened.error().c_str());
            }
            if (done) {
                done(std::move(opened));
            }
        });
}

// Launches within `launches`' bound for the window; beyond it nothing opens (logged).
void launch_within(const AppCore& core, BrowserLaunches& launches, const char* whose,
                   const std::string& label, const std::string& url, std::function<void(Status)> done) {
    if (!launches.admit(label, std::chrono::steady_clock::now())) {
        std::fprintf(stderr, "%s: browser launch %s window %s dropped: more than %zu in %lld ms\n",
                     core.identity.program.c_str(), whose, label.c_str(), launches.per_window,
                     static_cast<long long>(launches.interval.count()));
        if (done) {
            done(error("Too many browser windows were opened from this window; try again shortly."));
        }
        return;
    }
    launch(core, label, url, std::move(done));
}

} // namespace

void App::open_url(const std::string& label, const std::string& url, std::function<void(Status)> done) const {
    launch_within(*core_, core_->browser_launches, "from", label, url, std::move(done));
}

void App::open_own_url(const std::string& label, const std::string& url,
                       std::function<void(Status)> done) const {
    launch_within(*core_, core_->own_browser_launches, "for", label, url, std::move(done));
}

} // namespace fw
