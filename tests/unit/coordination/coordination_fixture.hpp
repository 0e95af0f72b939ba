// A test application with a short request waiter and a restart that only counts.
#pragma once

#include "controls.hpp"
#include "coordination/quit_coordination.hpp"
#include "host_state.hpp"

#include "fw/random_id.hpp"

#include "../support/test_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace nuvek::testing {

inline const std::string service = "https://nuvek.zem.space";

class CoordinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_waiter_delay(std::chrono::seconds(30)); // tests that want the waiter shorten it
        restarts = std::make_shared<std::atomic<int>>(0);
        auto counter = restarts;
        set_restart_action([counter](const fw::App&) { ++*counter; });
        t = make_test_app();
    }
    void TearDown() override {
        // A request left open would be refused by its waiter long after the test, from another thread.
        host_state(*t->app).open_request.with([](std::optional<QuitRequest>& open) { open.reset(); });
        // Tasks posted to the simulated main thread hold the application; one more round trip
        // makes sure they are destroyed there before the test lets go of it.
        t->sim->drain();
        t->on_main([] {});
        reset_coordination_seams();
    }

    fw::App& app() { return *t->app; }

    // Runs begin_quit_request on the main thread, as its callers do.
    fw::Result<std::string> begin(RequestKind kind, std::optional<std::string> window = std::nullopt) {
        std::optional<fw::Result<std::string>> out;
        t->on_main([&] { out.emplace(begin_quit_request(app(), kind, window)); });
        return *out;
    }

    std::optional<QuitRequest> open_request() { return host_state(app()).open_request.copy(); }

    // The payloads of one event name that reached "controls".
    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (auto& [event, payload] : t->controls_events()) {
            if (event == name) {
                out.push_back(payload);
            }
        }
        return out;
    }

    // How many DOM events of `name` reached the page of `label`.
    long dom_events(const std::string& label, const std::string& name) {
        auto events = t->sim->dom_events(label);
        return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.name == name; });
    }
    long prepare_quit_events(const std::string& label) {
        return dom_events(label, "nuvek:desktop-prepare-quit");
    }

    nlohmann::json ack(const std::string& label, const std::string& id, bool allowed) {
        return t->call(label, "acknowledge_restart", {{"id", id}, {"allowed", allowed}});
    }

    std::unique_ptr<TestApp> t;
    std::shared_ptr<std::atomic<int>> restarts;
};

inline nlohmann::json ready(const std::string& id, bool allowed) {
    return {{"id", id}, {"allowed", allowed}};
}

} // namespace nuvek::testing
