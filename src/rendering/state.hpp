// The rendering preference in effect for this run and the one last saved.
#pragma once

#include "fw/app.hpp"
#include "fw/locked.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nuvek::rendering {

struct Preferences {
    std::uint8_t version = 1;
    bool gpu_acceleration = true;
    bool operator==(const Preferences&) const = default;
};

struct StateData {
    std::optional<std::string> warning;
    Preferences active;
    Preferences saved;
};

struct State {
    fw::Locked<StateData> data;
};

} // namespace nuvek::rendering

namespace nuvek {

inline rendering::State& rendering_state(const fw::App& app) {
    return app.state<rendering::State>();
}

} // namespace nuvek
