// The application handle: managed states, windows by label, page events, the runtime, paths,
// the opener, dialogs, menus and process control. Cheap to copy; every copy names the same app.
#pragma once

#include "fw/backend.hpp"
#include "fw/context.hpp"
#include "fw/document.hpp"
#include "fw/invocation.hpp"
#include "fw/result.hpp"
#include "fw/runtime.hpp"
#include "fw/state_registry.hpp"
#include "fw/window.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

struct AppCore;

class App {
public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    // Managed states.
    template <typename T> T& state() const { return registry().get<T>(); }

    const Context& context() const;
    Runtime& runtime() const;
    Backend& backend() const;

    // Windows. Lookups are thread-safe; the operations below them run on the main thread.
    bool has_window(const std::string& label) const;
    std::vector<std::string> window_labels() const; // registry order: sorted by label
    Status build_window(WindowSpec spec);
    Status show(const std::string& label) const;
    Status hide(const std::string& label) const;
    Status focus(const std::string& label) const;
    Status request_close(const std::string& label) const;
    Status destroy(const std::string& label) const;
    Result<std::string> url(const std::string& label) const;
    Result<bool> is_fullscreen(const std::string& label) const;
    Status set_fullscreen(const std::string& label, bool fullscreen) const;
    Status evaluate(const std::string& label, const std::string& script) const;
    Status reload(const std::string& label) const;
    // The document the window shows now (window 0 when there is no such window), and whether a
    // document, or its window, is still there. Thread-safe.
    DocumentRef current_document(const std::string& label) const;
    bool is_current(const DocumentRef& document) const;
    bool is_same_window(const DocumentRef& document) const;
    void on_window_event(const std::string& label, WindowEventHandler handler) const;
    void on_process_failure(const std::string& label, ProcessFailureHandler handler) const;

    // Registers a host-side listener channel for `event` in the window; returns its id.
    std::uint64_t listen(const std::string& label, const std::string& event) const;
    // Sends `payload` to a callback channel that the page's glue made in `document`; any thread.
    // Dropped once that document is gone: the next one numbers its channels anew.
    Status send_to_channel(const DocumentRef& document, std::uint64_t channel,
                           const nlohmann::ordered_json& payload) const;
    // Page events to every web view of `label`; any thread. Refused names give an error.
    Status emit_to(const std::string& label, const std::string& event,
                   const nlohmann::ordered_json& payload) const;
    // The page event for the window's next document, which is about to come (a reload asked for
    // just before): held until that document, or a later one, listens for `event`, and then sent to
    // it alone. A later call for the same event replaces what is held. Main thread.
    Status emit_to_next_document(const std::string& label, const std::string& event,
                                 const nlohmann::ordered_json& payload) const;
    // The DOM event `name` on the window's `window` object: a CustomEvent carrying `detail`, or a
    // plain Event without one. Any thread: on the main thread it is dispatched at once and the
    // result tells whether it was; elsewhere it is posted there and dropped if the window is gone.
    // `delivered`, when given, learns on the main thread once the document has the event queued
    // (ScriptDone; its listeners run right after): a web process that runs no scripts leaves it
    // waiting.
    Status dispatch_dom_event(const std::string& label, const std::string& name,
                              std::optional<nlohmann::ordered_json> detail = std::nullopt,
                              ScriptDone delivered = {}) const;

    // Menus (main thread).
    Status set_menu(const Menu& menu) const;
    void on_menu_event(std::function<void(const std::string& id)> handler) const;

    // Opener, dialog, paths, process.
    // Opens `url` in the system browser for a page of the window `label` (main thread). The launch
    // runs off the main thread; `done`, on the main thread, gets its outcome. A window whose pages
    // have launched the browser several times in the last seconds gets an error instead (logged),
    // and nothing opens.
    void open_url(const std::string& label, const std::string& url,
                  std::function<void(Status)> done = {}) const;
    // The same for a launch the application makes on its own account for the window (a sign-in it
    // runs): it is not counted against the window's pages, but has a bound of its own (a few a
    // minute), since the pages can make the application start one.
    void open_own_url(const std::string& label, const std::string& url,
                      std::function<void(Status)> done = {}) const;
    // The save dialog for `document`, over its window, awaited from a body without holding any
    // thread while it is open: the chosen path (an empty text for a location that is no local path)
    // or none when the user cancelled; none at the outer level when the main loop can no longer show
    // or answer it, or the document ended before its turn. A window has one dialog open at a time:
    // a later call waits until the ones before it are answered, in call order.
    asio::awaitable<std::optional<std::optional<std::string>>>
    ask_save_path(DocumentRef document, std::string suggested_name) const;
    Result<std::filesystem::path> local_data_dir() const;
    void exit(int code) const;         // through the event loop
    [[noreturn]] void restart() const; // re-executes the program in place; never returns

    // Runs `task` on the main thread without waiting for it: at once when called there, otherwise
    // posted. False when the loop is gone and the task was dropped.
    bool post_to_main(std::function<void()> task) const;
    // Posts `f` to the main thread; none when the loop is gone or `f` threw.
    template <typename F> auto on_main(F f) const { return runtime().run_on_main(backend(), std::move(f)); }
    // Runs `start(done)` on the main thread and resumes with the value that `start` hands to `done`.
    template <typename R, typename F> auto on_main_until_done(F start) const {
        return runtime().complete_on_main<R>(backend(), std::move(start));
    }
    template <typename F> auto blocking(F f) const { return runtime().run_blocking(std::move(f)); }
    void spawn(Task task) const { runtime().spawn(std::move(task)); }

    AppCore& core() const { return *core_; }
    // How many handles name this application (tests release it only from the last one).
    long handle_count() const { return core_.use_count(); }

private:
    StateRegistry& registry() const;
    std::shared_ptr<AppCore> core_;
};

// Builds the application in the fixed order the host gives.
class Builder {
public:
    // `identity` holds every name under which the framework presents the application.
    Builder(std::unique_ptr<Backend> backend, AppIdentity identity);
    ~Builder();

    const std::string& bridge_key() const;

    Builder& single_instance(std::function<void(App, std::vector<std::string>, std::string)> on_second);
    Builder& process();
    template <typename T> Builder& manage(std::unique_ptr<T> value) {
        registry().manage<T>(std::move(value));
        return *this;
    }
    Builder& setup(std::function<Status(App)> hook);
    Builder& on_window_event(std::function<void(App, WindowEventContext&)> handler);
    // Called for each configured window before it is built, to attach the application's rules.
    Builder& configure_window(std::function<void(App, WindowSpec&)> configure);
    // How many browser launches one window may cause within `interval` (default 5 in 10 s).
    Builder& browser_launch_limit(std::size_t per_window, std::chrono::milliseconds interval);
    // How many launches the application may make on its own account for one window within
    // `interval` (default 4 in 60 s).
    Builder& own_browser_launch_limit(std::size_t per_window, std::chrono::milliseconds interval);
    Builder& invoke_handler(CommandHandler handler);
    // A framework command of a plugin, keyed "fw:<group>|<name>"; it passes the same permission check.
    Builder& framework_command(const std::string& key, std::function<void(Invocation&)> handler);

    // Creates the application from the context. For a second launch the result is none: the
    // process then ends with code 0.
    Result<std::optional<App>> build(Context context);

private:
    StateRegistry& registry();
    std::shared_ptr<AppCore> core_;
};

// Runs the event loop until an exit is requested; returns its exit code.
int run(App app);

// Ends the process with `code` at once, without waiting for runtime threads.
[[noreturn]] void end_process(int code);

// Replaces this process with a fresh start of the same executable and arguments.
[[noreturn]] void reexec_program();

} // namespace fw
