// A simulated window system for unit tests: windows are records, every call is logged, and
// failures can be injected per operation. Its "main thread" is one loop thread of its own.
#pragma once

#include "fw/backend.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fw {

class SimBackend : public Backend {
public:
    // A DOM event as the page's `window` got it.
    struct DomEvent {
        std::string name;
        std::optional<nlohmann::ordered_json> detail; // none for a plain Event
        bool operator==(const DomEvent&) const = default;
    };

    struct Window {
        WindowSpec spec;
        std::string url;
        bool visible = true;
        bool focused = false;
        bool fullscreen = false;
        bool stopped = false;        // its web process runs no scripts
        bool reload_waiting = false; // a reload waits for it to run scripts again
        std::vector<std::string> evaluated;
        std::vector<DomEvent> dom_events;
    };

    SimBackend();
    ~SimBackend() override;

    // Backend
    bool post(std::function<void()> task) override;
    bool on_main_thread() const override;
    Result<bool> start(const AppIdentity& identity, const std::string& app_id, const std::string& app_name,
                       BackendEvents& events) override;
    int run() override;
    void quit(int code) override;
    Status create_window(const WindowSpec& spec) override;
    Status show(const std::string& label) override;
    Status hide(const std::string& label) override;
    Status focus(const std::string& label) override;
    Status request_close(const std::string& label) override;
    Status destroy(const std::string& label) override;
    Result<std::string> url(const std::string& label) override;
    Result<bool> is_fullscreen(const std::string& label) override;
    Status set_fullscreen(const std::string& label, bool fullscreen) override;
    Status evaluate(const std::string& label, const std::string& script) override;
    Status evaluate_then(const std::string& label, const std::string& script, ScriptDone done) override;
    // Recorded as the event itself, not as a script; fails where "evaluate" does.
    Status dispatch_dom_event(const std::string& label, const std::string& name,
                              const std::optional<nlohmann::ordered_json>& detail,
                              ScriptDone delivered) override;
    Status reload(const std::string& label) override;
    Status set_menu(const Menu& menu) override;
    void save_dialog(const std::string& label, const std::string& suggested_name,
                     std::function<void(std::optional<std::string>)> done) override;
    void open_uri(const std::string& uri, std::function<void(Status)> done) override;

    // --- test controls (any thread unless noted) ---
    // Runs `f` on the loop thread and waits for it.
    void run_sync(std::function<void()> f);
    // Waits until every task posted so far (and those they post) has run.
    void drain();
    // Makes the named operation ("show", "focus", "hide", "url", "evaluate", "create_window",
    // "destroy", "request_close", "is_fullscreen", "set_fullscreen", "open_uri", "set_menu", "post",
    // "reload")
    // fail, for one label or for all ("").
    void fail(const std::string& operation, const std::string& label = "");
    void clear_failures();
    void set_url(const std::string& label, const std::string& url);
    // The window's web process stops running scripts (stopped with SIGSTOP, or busy in a script of
    // the page's own) or runs them again. Scripts handed to the page meanwhile wait, and then run
    // in order; the process's end or the window's end loses them (ScriptDone false), and a reload
    // waits behind them (they run in the old document first), as the engine's does.
    void set_stopped(const std::string& label, bool stopped);
    // A request of the embedded pages' scheme, as a page's fetch would make it.
    SchemeResponse fetch(const std::string& host, const std::string& path);
    std::optional<Window> window(const std::string& label);
    std::vector<std::string> calls(); // "show:controls", "focus:controls", ...
    std::vector<std::string> opened_uris();
    std::vector<std::string> evaluated(const std::string& label);
    std::vector<DomEvent> dom_events(const std::string& label);
    // The page events delivered to `label`, decoded: channel id and payload.
    std::vector<std::pair<std::uint64_t, nlohmann::json>> delivered(const std::string& label);
    std::optional<Menu> menu();
    std::optional<int> quit_code();
    // Dialog answers, taken in order; without one the dialog is cancelled, or, once dialogs are
    // held, stays open until the next answer_dialog answers the oldest open one.
    void answer_dialog(std::optional<std::string> path);
    void hold_dialogs();
    std::size_t open_dialogs();
    std::vector<std::string> dialog_requests();
    std::vector<std::string> dialog_parents(); // the window each dialog was shown over, in order
    // Events as the window system would raise them (run on the loop thread).
    bool user_close(const std::string& label); // true when the close went ahead
    void process_failure(const std::string& label, int kind);
    bool navigate(const std::string& label, const std::string& url); // of the top document
    // What the real backend asks before it lets a navigation of an unknown frame go on.
    std::optional<bool> navigation_allowed(const std::string& label, const std::string& url);
    void new_window(const std::string& label, const std::string& url);
    void menu_click(const std::string& id);
    // A page message; returns the bridge's reply text once it is answered.
    std::string page_message(const std::string& label, const std::string& message);
    std::optional<std::string> page_message_async(const std::string& label, const std::string& message,
                                                  int wait_ms);
    BackendEvents* events() { return events_; }

private:
    bool failing(const std::string& operation, const std::string& label);
    Status run_in_page(const std::string& label, std::function<void(Window&)> effect, ScriptDone done);
    // Runs the scripts that wait for the page in `window`, or loses them when it is null; reports
    // each one's end. Called with the lock held.
    void settle_held_locked(const std::string& label, Window* window);
    // Moves the focus to `label` and reports it later, as the window system does. Called with
    // the lock held.
    void move_focus_locked(const std::string& label);
    void log(const std::string& entry);
    void loop();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::size_t busy_ = 0;
    std::thread thread_;
    std::thread::id loop_id_;

    AppIdentity identity_;
    BackendEvents* events_ = nullptr;
    std::map<std::string, Window> windows_;
    // Per window, the scripts that wait for its web process, in order.
    std::map<std::string, std::vector<std::pair<std::function<void(Window&)>, ScriptDone>>> held_;
    std::set<std::pair<std::string, std::string>> failures_;
    std::vector<std::string> calls_;
    std::vector<std::string> opened_;
    std::optional<Menu> menu_;
    std::optional<int> quit_code_;
    std::deque<std::optional<std::string>> dialog_answers_;
    std::vector<std::string> dialog_requests_;
    std::vector<std::string> dialog_parents_;
    bool holding_dialogs_ = false;
    std::deque<std::function<void(std::optional<std::string>)>> open_dialogs_;
};

} // namespace fw
