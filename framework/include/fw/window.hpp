// What the framework needs to build a window with its web view, and the events a window reports.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fw {

enum class WindowEvent { close_requested, destroyed, focused, unfocused };

// Handed to window-event handlers; a close-requested event can be prevented.
class WindowEventContext {
public:
    WindowEventContext(std::string label, WindowEvent event) : label_(std::move(label)), event_(event) {}
    const std::string& label() const { return label_; }
    WindowEvent event() const { return event_; }
    void prevent_close() { prevented_ = true; }
    bool close_prevented() const { return prevented_; }

private:
    std::string label_;
    WindowEvent event_;
    bool prevented_ = false;
};

using NavigationHandler = std::function<bool(const std::string& url)>; // true lets it go on
// The handler's answer without its side effects (no browser opened, nothing reported).
using NavigationFilter = std::function<bool(const std::string& url)>;
using NewWindowHandler = std::function<void(const std::string& url)>; // the answer is always deny
using WindowEventHandler = std::function<void(WindowEventContext&)>;
using ProcessFailureHandler = std::function<void(int kind)>;

struct WindowSpec {
    std::string label;
    std::string url; // an embedded page ("index.html") or an external https URL
    bool external_url = false;
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height;
    bool center = false;
    bool visible = true;
    bool focus = true;
    std::string additional_browser_args;
    std::optional<std::filesystem::path> data_directory; // own browser storage when set
    std::string initialization_script;                   // top frame only, at document start
    // The bridge's end: top frame only, at document start, in the script world of the bridge's
    // message handler, which page scripts and sub-frames cannot reach. Set by the framework.
    std::string bridge_world_script;
    // Decides the window's top-level navigations. With a filter that gives the same answer, the
    // window's sub-frames load as in a browser; without one they go through the handler as well.
    NavigationHandler on_navigation;
    NavigationFilter navigation_allowed;
    NewWindowHandler on_new_window;
};

} // namespace fw
