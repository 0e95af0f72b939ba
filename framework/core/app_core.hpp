// The application's shared core, behind every App handle. Internal to the framework.
#pragma once

#include "bridge_decode.hpp"
#include "bridge_pieces.hpp"
#include "fw/app.hpp"
#include "fw/bridge_scripts.hpp"
#include "fw/invocation.hpp"
#include "fw/runtime.hpp"
#include "save_line.hpp"

#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fw {

// A bridge message of the window whose answer waits its turn: one decoded on a worker holds back
// the answers of the window's messages that came after it.
struct BridgeTurn {
    bool ready = false;
    std::function<void()> finish; // answers (and runs) the call, on the main thread
};

struct WindowRecord {
    std::string label;
    std::uint64_t serial = 0; // this window's own number: a window built later under the label has another
    // Counts the window's documents: a committed load, a reload or the end of its web process
    // starts the next.
    std::atomic<std::uint64_t> document{0};
    std::vector<WindowEventHandler> event_handlers;
    std::vector<ProcessFailureHandler> failure_handlers;
    NavigationHandler on_navigation;
    NavigationFilter navigation_allowed;
    NewWindowHandler on_new_window;
    SaveLine saves; // main thread only
    // Page-event listeners of the window's current document (event name -> channel ids), and the
    // host's own from host_channel_base up (under the registry's lock).
    std::map<std::string, std::set<std::uint64_t>> listeners;
    // Page events held for a later document until it listens for them: event name -> the page JSON
    // of the payload and the document after which it is due (under the registry's lock).
    std::map<std::string, std::pair<std::string, std::uint64_t>> held_events;
    // A long bridge call still coming in pieces (used on the main thread only, as page messages are).
    PieceAssembly pieces{max_bridge_message_bytes};
    // The window's bridge messages whose answers are not given yet, in the order they came (main
    // thread only).
    std::deque<std::shared_ptr<BridgeTurn>> bridge_turns;
    // The bytes of the window's calls that wait to be decoded or for their turn (main thread only).
    std::size_t decoding_bytes = 0;
    // Where the window's long calls are decoded, one at a time and in order, apart from other
    // windows' (made when its first long call comes).
    std::optional<asio::strand<asio::thread_pool::executor_type>> decoder;

    DocumentRef current_document() const { return {label, serial, document.load()}; }
    // The window's document ended: what it asked for and did not get yet ends with it. Its page
    // listeners go too (AppCore::end_document, which holds the registry's lock): the next document
    // numbers its channels from 1 again, and an event the old one listened for must not reach
    // whatever the new one gave the same number.
    void end_document();
};

// Listener channels that the host registers itself (App::listen) are numbered from here, apart
// from those a page makes; they outlive the window's documents.
inline constexpr std::uint64_t host_channel_base = 1ULL << 40;

using FrameworkCommand = std::function<void(Invocation&)>;

// Recent browser launches per window, for the opener's bound.
struct BrowserLaunches {
    // True, and counted, when the window may launch the browser now.
    bool admit(const std::string& label, std::chrono::steady_clock::time_point now);

    BrowserLaunches() = default;
    BrowserLaunches(std::size_t limit, std::chrono::milliseconds period)
        : per_window(limit), interval(period) {}

    std::size_t per_window = 10; // a user following links quickly stays well inside it
    std::chrono::milliseconds interval{10000};
    std::mutex mutex;
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> recent;
};

struct AppCore : BackendEvents {
    AppCore(std::unique_ptr<Backend> backend, AppIdentity identity);
    ~AppCore() override;

    App handle() { return App(self.lock()); }
    std::shared_ptr<WindowRecord> window(const std::string& label);
    // The window's document ended (main thread).
    void end_document(WindowRecord& record);
    // The checks of a decoded call that need the window, then its command (main thread).
    void run_bridge_call(const std::string& label, const DocumentRef& asked, Result<BridgeCall> decoded,
                         const Result<std::string>& shown, const std::function<void(std::string)>& send);
    bool dispatch_window_event(const std::string& label, WindowEvent kind);

    // BackendEvents
    void on_started() override;
    void on_second_instance(std::vector<std::string> args, std::string cwd) override;
    void on_page_message(const std::string& label, std::string_view message,
                         std::function<void(std::string)> reply) override;
    void on_document_replaced(const std::string& label) override;
    bool on_navigation(const std::string& label, const std::string& url) override;
    std::optional<bool> navigation_allowed(const std::string& label, const std::string& url) override;
    void on_new_window(const std::string& label, const std::string& url) override;
    bool on_close_requested(const std::string& label) override;
    void on_window_event(const std::string& label, WindowEvent event) override;
    void on_destroyed(const std::string& label) override;
    void on_process_failed(const std::string& label, int kind) override;
    // The window's shown document as a page message arrives (no window: window 0).
    DocumentRef current_document(const std::string& label);
    // Whether the document is still the one its window shows (a window there, not a later one).
    bool is_current(const DocumentRef& document);
    void on_menu(const std::string& id) override;
    std::optional<AssetResponse> asset(const std::string& path) override;

    std::weak_ptr<AppCore> self;
    const AppIdentity identity;
    std::unique_ptr<Backend> backend;
    StateRegistry registry;
    Runtime runtime;
    // Where large calls are let go of, one at a time: off the main thread, and never holding more
    // than one thread that command bodies could use.
    asio::strand<asio::thread_pool::executor_type> bridge_decoder{asio::make_strand(runtime.blocking_pool())};
    // The bytes of every window's calls waiting to be decoded (main thread only).
    std::size_t decoding_bytes = 0;
    Context context;
    std::string bridge_key; // 32 lower-case hex digits from 16 random bytes

    std::function<void(App, std::vector<std::string>, std::string)> second_instance;
    std::function<Status(App)> setup_hook;
    std::vector<std::function<void(App, WindowEventContext&)>> app_window_handlers;
    CommandHandler command_handler;
    std::function<void(const std::string&)> menu_handler;
    std::map<std::string, FrameworkCommand> framework_commands;

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<WindowRecord>> windows;

    BrowserLaunches browser_launches;
    BrowserLaunches own_browser_launches{4, std::chrono::milliseconds(60000)};
    // Called for each configured window before it is built (the host attaches its rules).
    std::function<void(App, WindowSpec&)> configure_window;

    std::atomic<int> exit_code{0};
    std::atomic<bool> restart_pending{false};
    std::atomic<std::uint64_t> next_resource{1};
};

// The JSON reply texts of the bridge.
std::string bridge_ok(const nlohmann::ordered_json& value);
std::string bridge_error(const std::string& message);
// Built-in framework commands of the event group.
void install_event_commands(AppCore& core);
void install_app_commands(AppCore& core);
// The content security policy served with embedded pages.
std::string page_security_policy(const Context& context);

} // namespace fw
