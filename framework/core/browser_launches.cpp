// The opener: launches of the system browser run asynchronously in the backend, and the pages of
// each window may cause only a few of them in a short time, so that no page can open dozens of
// browser tabs. The application's own launches (a sign-in it runs) are not the pages' and not counted.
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

} // namespace

void App::open_url(const std::string& label, const std::string& url, std::function<void(Status)> done) const {
    BrowserLaunches& launches = core_->browser_launches;
    if (!launches.admit(label, std::chrono::steady_clock::now())) {
        std::fprintf(stderr, "%s: browser launch from window %s dropped: more than %zu in %lld ms\n",
                     core_->identity.program.c_str(), label.c_str(), launches.per_window,
                     static_cast<long long>(launches.interval.count()));
        if (done) {
            done(error("Too many browser windows were opened from this window; try again shortly."));
        }
        return;
    }
    launch(*core_, label, url, std::move(done));
}

void App::open_own_url(const std::string& label, const std::string& url,
                       std::function<void(Status)> done) const {
    launch(*core_, label, url, std::move(done));
}

} // namespace fw
