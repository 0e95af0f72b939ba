// The backend contract: what the framework and the unit tests assume of a backend, stated once and
// run against the simulated backend (no display) and the GTK backend (under Xvfb). Each main
// provides `harness()`: the backend and the ways a user, a page or the system acts on a window.
#pragma once

#include "app_config.hpp"

#include "fw/backend.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace contract {

// What the backend reported, in order, as texts such as "destroyed:a" or "navigation:a:<url>".
class Recorder : public fw::BackendEvents {
public:
    fw::Backend* backend = nullptr;
    std::function<void()> started; // the event loop runs

    // A case's handlers, called on the main thread. close: true prevents the close.
    std::function<bool(const std::string& label)> close_handler;
    std::function<bool(const std::string& label, const std::string& url)> navigation_handler;
    // Called once a replaced document is recorded (main thread).
    std::function<void(const std::string& label)> after_document_replaced;

    void reset();
    std::vector<std::string> events();
    bool saw(const std::string& event);
    std::size_t count(const std::string& event);
    // Message texts the page's bridge calls carried, with whether each came on the main thread.
    std::vector<std::pair<std::string, bool>> messages();

    void on_started() override;
    void on_second_instance(std::vector<std::string>, std::string) override {}
    void on_page_message(const std::string& label, std::string_view message,
                         std::function<void(std::string)> reply) override;
    void on_document_replaced(const std::string& label) override;
    bool on_navigation(const std::string& label, const std::string& url) override;
    std::optional<bool> navigation_allowed(const std::string& label, const std::string& url) override;
    void on_new_window(const std::string& label, const std::string& url) override;
    bool on_close_requested(const std::string& label) override;
    void on_window_event(const std::string& label, fw::WindowEvent event) override;
    void on_destroyed(const std::string& label) override;
    void on_process_failed(const std::string& label, int kind) override;
    void on_menu(const std::string& id) override;
    std::optional<fw::AssetResponse> asset(const std::string& path) override;

private:
    void add(std::string event);
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::pair<std::string, bool>> messages_;
};

class Harness {
public:
    virtual ~Harness() = default;
    virtual fw::Backend& backend() = 0;
    Recorder& recorder() { return recorder_; }

    // Runs `f` on the backend's main thread and returns once it ran.
    virtual void on_main(std::function<void()> f) = 0;
    // Lets the backend work until `done` (checked on the main thread) holds; false when it never did.
    virtual bool wait_for(std::function<bool()> done,
                          std::chrono::milliseconds wait = std::chrono::milliseconds(15000)) = 0;
    // Until the window's page has loaded.
    virtual bool wait_loaded(const std::string& label) = 0;

    // The user presses the window's close button.
    virtual void user_close(const std::string& label) = 0;
    // The page navigates its top frame, or opens a new window, at `url`.
    virtual void page_navigate(const std::string& label, const std::string& url) = 0;
    virtual void page_open_window(const std::string& label, const std::string& url) = 0;
    // The page sends a bridge message; the reply it got, once it has one.
    virtual void page_post(const std::string& label, const std::string& message) = 0;
    virtual std::optional<std::string> page_reply(const std::string& label) = 0;
    // From now on, every new document of the window posts `message` as it starts, before any
    // script of its own runs.
    virtual void post_at_document_start(const std::string& label, const std::string& message) = 0;
    // The page fetches `path` of its own embedded origin.
    virtual fw::SchemeResponse page_fetch(const std::string& label, const std::string& path) = 0;
    // The page's innerWidth and innerHeight.
    virtual std::optional<std::pair<int, int>> inner_size(const std::string& label) = 0;
    // The window's web process is ended through the engine's API.
    virtual void end_web_process(const std::string& label) = 0;
    // The window's web process runs no scripts for a long while (busy in a script of the page's own).
    virtual void stop_page_scripts(const std::string& label) = 0;
    // The page listens for the DOM event `name` on its window.
    virtual void page_listen(const std::string& label, const std::string& name) = 0;
    // The DOM events the page heard, in order: each name with its detail as JSON text, or none for
    // a plain Event.
    virtual std::vector<std::pair<std::string, std::optional<std::string>>>
    heard(const std::string& label) = 0;

protected:
    Recorder recorder_;
};

Harness& harness();

// The reason value of a web process ended through the engine's API.
inline constexpr int terminated_by_api = 2;

// The bridge side of a window that the cases build, in the bridge's script world: forwards the
// messages that a case puts into the shared document. The cases run under the product's names
// (nuvek::app_identity()), whose message handler this is.
inline constexpr const char* page_script = R"JS(
document.addEventListener('contract-send', () => {
    const root = document.documentElement;
    // The backend's answer comes back as the rejection's message (as the bridge's own script reads it).
    window.webkit.messageHandlers.nuvek.postMessage(root.dataset.contractSend)
        .then(() => { root.dataset.contractReply = "resolved"; },
              (e) => { root.dataset.contractReply = e.message; });
});
)JS";

} // namespace contract
