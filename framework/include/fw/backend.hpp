// The interface between the portable framework and a window system. One backend drives the real
// GTK 4 + WebKitGTK windows; the simulated one records calls for unit tests. Every method but post()
// is called on the main thread only.
#pragma once

#include "fw/app_identity.hpp"
#include "fw/menu.hpp"
#include "fw/result.hpp"
#include "fw/window.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

struct AssetResponse {
    std::string bytes;
    std::string content_type;
    std::string content_security_policy;
};

// A response of the embedded pages' scheme, AppIdentity::page_url(<path>).
struct SchemeResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers; // name, value; in this order
    std::string body;
};

// What the backend reports back to the framework core.
class BackendEvents {
public:
    virtual ~BackendEvents() = default;
    // The event loop started; the configured windows can be built now.
    virtual void on_started() = 0;
    // Another launch of the program handed over its arguments.
    virtual void on_second_instance(std::vector<std::string> args, std::string cwd) = 0;
    // A message from a page's glue, whose text is valid during the call only (a message of many
    // megabytes is decoded from the web view's own buffer); `reply` takes exactly one JSON text answer.
    virtual void on_page_message(const std::string& label, std::string_view message,
                                 std::function<void(std::string reply_json)> reply) = 0;
    // The window's top document was replaced by another (a navigation or reload committed).
    virtual void on_document_replaced(const std::string& label) = 0;
    // A top-level navigation of the window; false cancels it.
    virtual bool on_navigation(const std::string& label, const std::string& url) = 0;
    // Would on_navigation let `url` go on? None when the window gave no filter.
    virtual std::optional<bool> navigation_allowed(const std::string& label, const std::string& url) = 0;
    virtual void on_new_window(const std::string& label, const std::string& url) = 0;
    // Returns true when the close must not go ahead.
    virtual bool on_close_requested(const std::string& label) = 0;
    virtual void on_window_event(const std::string& label, WindowEvent event) = 0;
    virtual void on_destroyed(const std::string& label) = 0;
    virtual void on_process_failed(const std::string& label, int kind) = 0;
    virtual void on_menu(const std::string& id) = 0;
    virtual std::optional<AssetResponse> asset(const std::string& path) = 0;
};

// How both backends answer a request of the embedded pages' scheme: the asset of `path` with its
// security headers, or 404 for another host or an unknown path. "" and "/" mean "/index.html".
SchemeResponse answer_app_request(BackendEvents& events, const std::string& host, const std::string& path);

// Learns, on the main thread, whether a script handed to a page has run there to its end (true)
// or could not (false: it threw, or the page or its web process went first). It is not called
// while the web process runs no scripts (stopped, or busy in a script of the page's own).
using ScriptDone = std::function<void(bool ran)>;

class Backend {
public:
    virtual ~Backend() = default;

    // Thread-safe: runs `task` on the main loop. False when the loop is gone.
    virtual bool post(std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;

    // Starts the window system. For a second launch of the program, hands the arguments over and
    // returns false: the process then ends with code 0. `identity` names the pages' scheme and the
    // bridge; `app_name` is the product name that dialogs and the window manager show.
    virtual Result<bool> start(const AppIdentity& identity, const std::string& app_id,
                               const std::string& app_name, BackendEvents& events) = 0;
    virtual int run() = 0;
    virtual void quit(int code) = 0;

    virtual Status create_window(const WindowSpec& spec) = 0;
    virtual Status show(const std::string& label) = 0;
    virtual Status hide(const std::string& label) = 0;
    virtual Status focus(const std::string& label) = 0;
    virtual Status request_close(const std::string& label) = 0; // as the close button does
    virtual Status destroy(const std::string& label) = 0;       // no close-requested event
    virtual Result<std::string> url(const std::string& label) = 0;
    virtual Result<bool> is_fullscreen(const std::string& label) = 0;
    virtual Status set_fullscreen(const std::string& label, bool fullscreen) = 0;
    // Evaluates script in the window's top frame; its value is not kept.
    virtual Status evaluate(const std::string& label, const std::string& script) = 0;
    // As evaluate; `done` (when the script was handed over) learns once it has run in the page.
    virtual Status evaluate_then(const std::string& label, const std::string& script, ScriptDone done) = 0;
    // Dispatches the DOM event `name` on the top frame's `window`: a CustomEvent carrying `detail`,
    // or a plain Event when there is none. With `delivered`, the dispatch is queued as a task of the
    // document's own, and `delivered` learns once the web process has queued it there (before any
    // listener runs, so a listener that waits for its user holds nothing back). By default a script
    // evaluated as above.
    virtual Status dispatch_dom_event(const std::string& label, const std::string& name,
                                      const std::optional<nlohmann::ordered_json>& detail,
                                      ScriptDone delivered);
    // Loads the window's current page again, in a new web process when its own has ended.
    virtual Status reload(const std::string& label) = 0;
    virtual Status set_menu(const Menu& menu) = 0;
    // Native save dialog with only a suggested name, over the window `label` and modal to it;
    // `done` gets the chosen path, or none.
    virtual void save_dialog(const std::string& label, const std::string& suggested_name,
                             std::function<void(std::optional<std::string>)> done) = 0;
    // Launches the system browser without waiting for it: finding it and starting it happen off the
    // main thread; `done` gets the outcome on the main thread.
    virtual void open_uri(const std::string& uri, std::function<void(Status)> done) = 0;
};

// Runs `task` on the main thread: at once when called there, otherwise posted to the loop. False
// when the loop is gone and the task was dropped.
bool run_on_main_thread(Backend& backend, std::function<void()> task);

} // namespace fw
