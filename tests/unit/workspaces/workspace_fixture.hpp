// Shared helpers of the workspace tests.
#pragma once

#include "host_state.hpp"
#include "service_url.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace nuvek::testing {

// The reply a handler gives when it succeeds with no value; tests compare whole replies against
// it, so any extra field in a reply would fail them.
inline const nlohmann::json null_reply = {{"ok", true}, {"value", nullptr}};

// The reply of a refused call, carrying the text the handler chose for the user.
inline nlohmann::json refusal(const std::string& text) {
    return {{"ok", false}, {"error", text}};
}

// Calls open_workspace as the control window unless another caller label is given, so tests can
// also check the caller rule.
inline nlohmann::json open_slug(TestApp& t, const std::string& slug, const std::string& caller = "controls") {
    return t.call(caller, "open_workspace", {{"slug", slug}});
}

// Plants a pending request of the given kind in the shared host state, as if one were open; window
// names the target of a close_window request.
inline void open_request(TestApp& t, RequestKind kind, std::optional<std::string> window = std::nullopt) {
    host_state(*t.app).open_request.with([&](std::optional<QuitRequest>& request) {
        request = QuitRequest{"0a1b2c3d-0000-4000-8000-000000000000", std::move(window), {}, kind};
    });
}

inline void mark_failed(TestApp& t, const std::string& label) {
    host_state(*t.app).failed_workspaces.with([&](std::set<std::string>& labels) { labels.insert(label); });
}

inline bool is_marked(TestApp& t, const std::string& label) {
    return host_state(*t.app).failed_workspaces.copy().count(label) != 0;
}

// Counts the events of one name sent to the control window so far.
inline long count_events(TestApp& t, const std::string& event) {
    auto events = t.controls_events();
    return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == event; });
}

} // namespace nuvek::testing
