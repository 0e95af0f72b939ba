// A test application whose preference file lives in a fresh data folder.
#pragma once

#include "coordination/quit_coordination.hpp"
#include "host_state.hpp"
#include "rendering/preferences.hpp"

#include "../support/test_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace nuvek::testing {

inline const std::string service = "https://nuvek.zem.space";

class RenderingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Never re-execute the test binary; the waiter stays out of the way.
        set_restart_action([](const fw::App&) {});
        set_waiter_delay(std::chrono::seconds(30));
        t = make_test_app();
        auto path = rendering::preferences_path(*t->app);
        ASSERT_TRUE(path);
        file = *path;
    }
    void TearDown() override {
        // A request left open would be refused by its waiter long after the test, from another thread.
        host_state(*t->app).open_request.with([](std::optional<QuitRequest>& open) { open.reset(); });
        t->sim->drain();
        t->on_main([] {});
        reset_coordination_seams();
    }

    fw::App& app() { return *t->app; }

    void write_file(const std::string& bytes) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string read_file() {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void reset_state() {
        rendering_state(app()).data.with([](rendering::StateData& d) { d = rendering::StateData{}; });
    }
    rendering::StateData state() { return rendering_state(app()).data.copy(); }

    std::unique_ptr<TestApp> t;
    std::filesystem::path file;
};

} // namespace nuvek::testing
