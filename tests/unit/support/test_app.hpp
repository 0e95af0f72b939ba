// An application on the simulated backend with the host's managed states registered, the host's
// command dispatcher installed and the control window built, for unit tests of host rules.
#pragma once

#include "fw/app.hpp"
#include "fw/sim_backend.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nuvek::testing {

struct TestApp {
    TestApp() = default;
    TestApp(const TestApp&) = delete;
    // Releases the application on the test's thread once no task holds it; an application still
    // held by a sleeping thread (a request's waiter) is left to the end of the process instead of
    // being torn down under that thread.
    ~TestApp();

    fw::SimBackend* sim = nullptr; // owned by the app
    std::optional<fw::App> app;
    std::map<std::uint64_t, std::string> listened; // channel id -> event, on "controls"

    // Opens a plain window as a workspace window would be (no host handlers) at `url`.
    void add_window(const std::string& label, const std::string& url);
    // Calls a command as the page of `label` would (permission check skipped); waits for the
    // answer and returns the bridge's reply: {"ok":true,"value":…} or {"ok":false,"error":…}.
    nlohmann::json call(const std::string& label, const std::string& command,
                        nlohmann::json args = nlohmann::json::object(),
                        std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
    // Starts a call and returns at once; the reply lands in the returned slot.
    std::shared_ptr<std::optional<nlohmann::json>> call_async(const std::string& label,
                                                              const std::string& command,
                                                              nlohmann::json args = nlohmann::json::object());
    // The page events that reached "controls": (event name, payload), in order.
    std::vector<std::pair<std::string, nlohmann::json>> controls_events();
    // Runs `f` on the simulated main thread.
    void on_main(std::function<void()> f) { sim->run_sync(std::move(f)); }
    // Waits until `pred` holds (polling), up to `wait`.
    bool wait_for(std::function<bool()> pred,
                  std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
};

struct TestAppOptions {
    // The host's setup hook and application-wide window-event handler, when a test wants them.
    std::function<fw::Status(fw::App)> setup;
    std::function<void(fw::App, fw::WindowEventContext&)> window_event;
    // XDG_DATA_HOME for the test; empty = a fresh temporary folder.
    std::string data_home;
    // Browser launches one window may cause in 10 s; none = the framework's bound.
    std::optional<std::size_t> browser_launches_per_window;
    // Launches the host may make for one window on its own account in 60 s; none = the framework's bound.
    std::optional<std::size_t> own_launches_per_window;
};

std::unique_ptr<TestApp> make_test_app(TestAppOptions options = {});

// Events of the control page that tests listen for.
inline const std::vector<std::string>& controls_event_names() {
    static const std::vector<std::string> names = {"nuvek:native-section",     "nuvek:close-blocked",
                                                   "nuvek:restart-ready",      "nuvek:workspace-failed",
                                                   "nuvek:workspaces-changed", "nuvek:workspace-boundary",
                                                   "nuvek:desktop-auth"};
    return names;
}

} // namespace nuvek::testing
