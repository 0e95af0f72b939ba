/*
 * Builds the unit tests' application on the simulated backend in a fixed order: a private data
 * folder, then the host's managed states and command dispatcher, then a first run that builds the
 * control window, and finally a listener for each control-page event. Tests then add windows and
 * call commands through on_main, which runs work on the simulated main thread. Replies are read
 * from shared slots that the reply callback fills. The destructor waits for other holders of the
 * app before releasing it.
 */
#include "test_app.hpp"

#include "app_config.hpp"
#include "auth_broker/broker_state.hpp"
#include "commands.hpp"
#include "controls.hpp"
#include "host_state.hpp"
#include "rendering/state.hpp"
#include "windows_health/controls_recovery.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace nuvek::testing {

namespace {

// The only configured window is "controls" at index.html, and the product version matches the
// config's version string.
fw::Context minimal_context() {
    fw::Context context;
    context.config.product_name = "NUVEK";
    context.config.version = "4.18.0";
    context.config.identifier = "space.zemcorp.nuvek";
    fw::WindowSpec controls;
    controls.label = "controls";
    controls.url = "index.html";
    controls.title = "NUVEK";
    context.config.windows.push_back(controls);
    context.product.name = "NUVEK";
    context.product.version = {4, 18, 0, {}, {}};
    return context;
}

std::string fresh_data_home() {
    auto base = std::filesystem::temp_directory_path() / "nuvek-unit-XXXXXX";
    std::string pattern = base.string();
    // mkdtemp replaces the XXXXXX in place and creates the folder; if it fails, /tmp is used.
    char* made = mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : std::string("/tmp");
}

} // namespace

std::unique_ptr<TestApp> make_test_app(TestAppOptions options) {
    auto test = std::make_unique<TestApp>();
    std::string data_home = options.data_home.empty() ? fresh_data_home() : options.data_home;
    // Overwrites the variable for the whole process before the app is built, so its data paths
    // fall under this folder.
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    auto backend = std::make_unique<fw::SimBackend>();
    // A raw pointer is kept before the backend moves into the builder, which owns it from then on.
    test->sim = backend.get();
    fw::Builder builder(std::move(backend), app_identity());
    builder.single_instance([](fw::App, std::vector<std::string>, std::string) {});
    builder.manage(std::make_unique<BrokerState>());
    builder.process();
    builder.manage(std::make_unique<HostState>());
    builder.manage(std::make_unique<rendering::State>());
    builder.manage(std::make_unique<ControlsReloads>());
    if (options.setup) {
        builder.setup(options.setup);
    }
    if (options.window_event) {
        builder.on_window_event(options.window_event);
    }
    builder.configure_window(configure_controls_window);
    if (options.browser_launches_per_window) {
        builder.browser_launch_limit(*options.browser_launches_per_window, std::chrono::seconds(10));
    }
    if (options.own_launches_per_window) {
        builder.own_browser_launch_limit(*options.own_launches_per_window, std::chrono::seconds(60));
    }
    builder.invoke_handler(dispatch_command);
    auto built = builder.build(minimal_context());
    // A failure at either level of the build result aborts, since no test can run without the app.
    if (!built || !built->has_value()) {
        std::abort();
    }
    test->app = **built;
    test->app->backend().run(); // builds "controls" and runs the setup hook
    for (const auto& event : controls_event_names()) {
        // Maps each channel id to its event name so that controls_events can name what arrived.
        test->listened[test->app->listen("controls", event)] = event;
    }
    return test;
}

TestApp::~TestApp() {
    if (!app) {
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline) {
        sim->drain();
        // A count of 1 means only this handle is left, so the app can be released here.
        if (app->handle_count() == 1) {
            app.reset();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // If another handle still exists after 500 ms, the app is moved to the heap and never freed,
    // so it is not destroyed under its other holders.
    new fw::App(std::move(*app)); // still held elsewhere: kept alive until the process ends
}

void TestApp::add_window(const std::string& label, const std::string& url) {
    fw::Status built;
    on_main([&] {
        fw::WindowSpec spec;
        spec.label = label;
        spec.url = url;
        spec.external_url = true;
        built = app->build_window(spec);
    });
    if (!built) {
        std::abort();
    }
}

std::shared_ptr<std::optional<nlohmann::json>>
TestApp::call_async(const std::string& label, const std::string& command, nlohmann::json args) {
    auto slot = std::make_shared<std::optional<nlohmann::json>>();
    auto mutex = std::make_shared<std::mutex>();
    on_main([&] {
        fw::Invocation call =
            fw::make_invocation(*app, command, label, std::move(args),
                                [slot](std::string reply) { *slot = nlohmann::json::parse(reply); });
        // A command the dispatcher does not take, and that was not answered, gets a rejection so
        // the caller does not wait out the timeout.
        if (!dispatch_command(call) && !call.answered()) {
            call.reject("command " + command + " not found");
        }
    });
    return slot;
}

nlohmann::json TestApp::call(const std::string& label, const std::string& command, nlohmann::json args,
                             std::chrono::milliseconds wait) {
    auto slot = call_async(label, command, std::move(args));
    if (!wait_for(
            [&] {
                std::optional<nlohmann::json> seen;
                // Reads the slot through on_main rather than directly from the test thread.
                on_main([&] { seen = *slot; });
                return seen.has_value();
            },
            wait)) {
        // A timeout takes the shape of a bridge error, so comparisons fail instead of the test
        // hanging.
        return {{"ok", false}, {"error", "<no answer>"}};
    }
    nlohmann::json reply;
    on_main([&] { reply = **slot; });
    return reply;
}

std::vector<std::pair<std::string, nlohmann::json>> TestApp::controls_events() {
    sim->drain();
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (auto& [id, payload] : sim->delivered("controls")) {
        auto it = listened.find(id);
        out.emplace_back(it == listened.end() ? std::string("?") : it->second, payload);
    }
    return out;
}

bool TestApp::wait_for(std::function<bool()> pred, std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check after the deadline means a zero wait still tests the predicate once.
    return pred();
}

} // namespace nuvek::testing
