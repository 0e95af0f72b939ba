/*
 * Simulates the platform backend for tests. One worker thread runs a FIFO of tasks in place of the
 * platform's main loop, and framework callbacks through events_ run there, either as queued tasks
 * or through run_sync. Test-facing methods record calls, inject failures keyed by operation and
 * label (an empty label matches all), hold or answer dialogs, and act as the user or the web
 * process would. The queue, windows, recordings and failures share mutex_, and drain() waits until
 * nothing is queued or running. start() must come before anything that reaches events_.
 */
#include "fw/sim_backend.hpp"

#include "fw/bridge_scripts.hpp"

#include <chrono>
#include <future>

namespace fw {

SimBackend::SimBackend() {
    // The loop starts at once and sleeps on cv_ until a task is queued or the destructor sets
    // stopping_.
    thread_ = std::thread([this] { loop(); });
    std::lock_guard<std::mutex> guard(mutex_);
    loop_id_ = thread_.get_id();
}

// Tasks already queued still run before join returns: the loop exits only when stopping_ is set
// and the queue is empty. post refuses new tasks from then on.
SimBackend::~SimBackend() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void SimBackend::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
            // busy_ rises under the same lock as the pop, so drain() never sees an empty queue
            // with busy_ at 0 while a task is between pop and run.
            ++busy_;
        }
        task();
        task = nullptr; // released before drain() can report the loop idle
        {
            std::lock_guard<std::mutex> guard(mutex_);
            --busy_;
        }
        // notify_all wakes drain() waiters as well as the loop itself.
        cv_.notify_all();
    }
}

bool SimBackend::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Only the unlabelled ("post", "") entry makes posts refuse; a labelled "post" entry is
        // not consulted here.
        if (stopping_ || failures_.count({"post", ""}) != 0) {
            return false;
        }
        queue_.push_back(std::move(task));
    }
    cv_.notify_all();
    return true;
}

bool SimBackend::on_main_thread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

// Runs f on the loop thread and blocks until it has finished. Called from the loop thread, it runs
// f directly, because a queued task would wait behind the very task that is running.
void SimBackend::run_sync(std::function<void()> f) {
    if (on_main_thread()) {
        f();
        return;
    }
    std::promise<void> done;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // f and done are captured by reference; they stay valid because this frame waits on the
        // future until the task has run.
        queue_.push_back([&] {
            f();
            done.set_value();
        });
    }
    cv_.notify_all();
    done.get_future().wait();
}

// A task that queues another keeps drain() waiting until that one has run too.
void SimBackend::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

// events is kept by pointer, and every later callback goes through it, so it must outlive the
// backend's use. The two unnamed strings are ignored.
Result<bool> SimBackend::start(const AppIdentity& identity, const std::string&, const std::string&,
                               BackendEvents& events) {
    identity_ = identity;
    events_ = &events;
    return true;
}

// Returns at once, after on_started has run on the loop thread, instead of running a loop until
// quit.
int SimBackend::run() {
    run_sync([this] { events_->on_started(); });
    return 0;
}

// Only records the code and a "quit:<code>" call; nothing stops.
void SimBackend::quit(int code) {
    std::lock_guard<std::mutex> guard(mutex_);
    quit_code_ = code;
    calls_.push_back("quit:" + std::to_string(code));
}

// An entry with an empty label fails the operation for every label.
bool SimBackend::failing(const std::string& operation, const std::string& label) {
    std::lock_guard<std::mutex> guard(mutex_);
    return failures_.count({operation, ""}) != 0 || failures_.count({operation, label}) != 0;
}

void SimBackend::log(const std::string& entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(entry);
}

// Logs "<op>:<label>", returns the injected failure if there is one, then locks mutex_ until the
// end of the enclosing scope and leaves `it` pointing at the window. The lock's reach is why
// destroy wraps the macro in a block.
#define SIM_WINDOW_OP(op, label)                                                                             \
    log(std::string(op) + ":" + (label));                                                                    \
    if (failing(op, label)) {                                                                                \
        return error(std::string("simulated failure of ") + (op));                                           \
    }                                                                                                        \
    std::lock_guard<std::mutex> guard(mutex_);                                                               \
    auto it = windows_.find(label);                                                                          \
    if (it == windows_.end()) {                                                                              \
        return error("no such window");                                                                      \
    }

Status SimBackend::create_window(const WindowSpec& spec) {
    log("create_window:" + spec.label);
    if (failing("create_window", spec.label)) {
        return error("simulated failure of create_window");
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (windows_.count(spec.label) != 0) {
        return error("a window with this label exists");
    }
    Window w;
    w.spec = spec;
    // External URLs are kept as given; other URLs are resolved to the app's page URL through
    // identity_.
    w.url = spec.external_url ? spec.url : identity_.page_url(spec.url);
    w.visible = spec.visible;
    // The first page is decided like any later navigation, once the loop turns.
    queue_.push_back([this, label = spec.label, url = w.url] {
        // If on_navigation refuses, no on_document_replaced follows, though w.url still holds the
        // URL.
        if (events_->on_navigation(label, url)) {
            events_->on_document_replaced(label);
        }
    });
    windows_[spec.label] = std::move(w);
    // A window that is hidden or not asked to take focus leaves the focus where it is.
    if (spec.visible && spec.focus) {
        move_focus_locked(spec.label);
    }
    cv_.notify_all();
    return Status::success();
}

// The caller holds mutex_. Only label ends up focused. If it already was, no events are queued.
void SimBackend::move_focus_locked(const std::string& label) {
    std::string was;
    for (auto& [l, w] : windows_) {
        if (w.focused) {
            was = l;
        }
        w.focused = (l == label);
    }
    if (was == label) {
        return;
    }
    // The window system answers a focus request later, as two events in this order.
    queue_.push_back([this, was, label] {
        if (!was.empty()) {
            events_->on_window_event(was, WindowEvent::unfocused);
        }
        events_->on_window_event(label, WindowEvent::focused);
    });
    cv_.notify_all();
}

Status SimBackend::show(const std::string& label) {
    SIM_WINDOW_OP("show", label);
    it->second.visible = true;
    return Status::success();
}

Status SimBackend::hide(const std::string& label) {
    SIM_WINDOW_OP("hide", label);
    it->second.visible = false;
    return Status::success();
}

Status SimBackend::focus(const std::string& label) {
    SIM_WINDOW_OP("focus", label);
    it->second.visible = true;
    move_focus_locked(label);
    return Status::success();
}

Status SimBackend::request_close(const std::string& label) {
    SIM_WINDOW_OP("request_close", label);
    // Queued: a close asked for inside the window's own close handler comes after it.
    queue_.push_back([this, label] { (void)user_close(label); });
    cv_.notify_all();
    return Status::success();
}

// Destroyed at once: the framework hears of it before destroy returns, as with a real window.
Status SimBackend::destroy(const std::string& label) {
    {
        // The block ends the macro's lock before on_destroyed, so the handler can call back into
        // the backend without blocking on the non-recursive mutex_.
        SIM_WINDOW_OP("destroy", label);
        settle_held_locked(label, nullptr);
        windows_.erase(it);
    }
    events_->on_destroyed(label);
    return Status::success();
}

Result<std::string> SimBackend::url(const std::string& label) {
    // Unlike the macro's operations, url is not recorded in calls().
    if (failing("url", label)) {
        return error("simulated failure of url");
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return error("no such window");
    }
    return it->second.url;
}

Result<bool> SimBackend::is_fullscreen(const std::string& label) {
    SIM_WINDOW_OP("is_fullscreen", label);
    return it->second.fullscreen;
}

Status SimBackend::set_fullscreen(const std::string& label, bool fullscreen) {
    SIM_WINDOW_OP("set_fullscreen", label);
    it->second.fullscreen = fullscreen;
    return Status::success();
}

// What a script run in the page leaves there; it fails where evaluating it would. While the web
// process runs no scripts the script waits, and `done` with it, as they do in the engine.
Status SimBackend::run_in_page(const std::string& label, std::function<void(Window&)> effect,
                               ScriptDone done) {
    // One "evaluate" failure entry fails both evaluate and dispatch_dom_event.
    if (failing("evaluate", label)) {
        return error("simulated failure of evaluate");
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return error("no such window");
    }
    // The new entry goes behind earlier waiting ones, so effects and done callbacks keep arrival
    // order when a stopped page resumes.
    held_[label].push_back({std::move(effect), std::move(done)});
    if (!it->second.stopped) {
        settle_held_locked(label, &it->second);
    }
    return Status::success();
}

// The caller holds mutex_. With a window, each held effect runs now in order and each done is
// queued with true. With nullptr, the effects are dropped and each done gets false.
void SimBackend::settle_held_locked(const std::string& label, Window* window) {
    // extract removes the map entry, so later scripts start a fresh list.
    auto held = held_.extract(label);
    if (held.empty()) {
        return;
    }
    for (auto& [effect, done] : held.mapped()) {
        if (window != nullptr) {
            effect(*window);
        }
        if (done) {
            // The engine reports a script's end later, from the loop.
            queue_.push_back([done = std::move(done), ran = window != nullptr] { done(ran); });
        }
    }
    cv_.notify_all();
}

Status SimBackend::evaluate(const std::string& label, const std::string& script) {
    return evaluate_then(label, script, {});
}

Status SimBackend::evaluate_then(const std::string& label, const std::string& script, ScriptDone done) {
    return run_in_page(
        label, [script](Window& w) { w.evaluated.push_back(script); }, std::move(done));
}

Status SimBackend::dispatch_dom_event(const std::string& label, const std::string& name,
                                      const std::optional<nlohmann::ordered_json>& detail,
                                      ScriptDone delivered) {
    return run_in_page(
        label, [event = DomEvent{name, detail}](Window& w) { w.dom_events.push_back(event); },
        std::move(delivered));
}

// The page loads again. As the engine's, a reload of a page whose web process runs no scripts waits
// behind them: what waited runs first, in the old document, and the document is replaced after.
Status SimBackend::reload(const std::string& label) {
    SIM_WINDOW_OP("reload", label);
    if (it->second.stopped) {
        // One flag serves any number of reloads made while stopped, so they produce a single
        // replacement on resume.
        it->second.reload_waiting = true;
        return Status::success();
    }
    queue_.push_back([this, label] { events_->on_document_replaced(label); });
    cv_.notify_all();
    return Status::success();
}

Status SimBackend::set_menu(const Menu& menu) {
    log("set_menu");
    if (failing("set_menu", "")) {
        return error("simulated failure of set_menu");
    }
    std::lock_guard<std::mutex> guard(mutex_);
    menu_ = menu;
    return Status::success();
}

void SimBackend::save_dialog(const std::string& label, const std::string& suggested_name,
                             std::function<void(std::optional<std::string>)> done) {
    std::optional<std::string> answer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        dialog_requests_.push_back(suggested_name);
        dialog_parents_.push_back(label);
        // Queued answers are used first. With none queued and dialogs not held, answer stays empty
        // and the dialog reports that nothing was chosen.
        if (!dialog_answers_.empty()) {
            answer = dialog_answers_.front();
            dialog_answers_.pop_front();
        } else if (holding_dialogs_) {
            open_dialogs_.push_back(std::move(done)); // open until the test answers it
            return;
        }
    }
    // The dialog answers later, from the loop, as a real one does.
    post([done = std::move(done), answer]() { done(answer); });
}

void SimBackend::open_uri(const std::string& uri, std::function<void(Status)> done) {
    log("open_uri:" + uri);
    Status outcome = Status::success();
    // Only the unlabelled entry is checked. A failed launch is not added to opened_.
    if (failing("open_uri", "")) {
        outcome = error("simulated failure of open_uri");
    } else {
        std::lock_guard<std::mutex> guard(mutex_);
        opened_.push_back(uri);
    }
    // The launch reports later, from the loop, as a real one does.
    post([done = std::move(done), outcome]() { done(outcome); });
}

void SimBackend::fail(const std::string& operation, const std::string& label) {
    std::lock_guard<std::mutex> guard(mutex_);
    // An empty label fails the operation for every label, including the operations checked without
    // a label.
    failures_.insert({operation, label});
}

void SimBackend::clear_failures() {
    std::lock_guard<std::mutex> guard(mutex_);
    failures_.clear();
}

void SimBackend::set_url(const std::string& label, const std::string& url) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end()) {
        it->second.url = url;
    }
}

void SimBackend::set_stopped(const std::string& label, bool stopped) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return;
    }
    it->second.stopped = stopped;
    // On resume, each held done is queued before the waiting reload, so scripts finish in the old
    // document before on_document_replaced.
    if (!stopped) {
        settle_held_locked(label, &it->second);
        if (it->second.reload_waiting) {
            it->second.reload_waiting = false;
            queue_.push_back([this, label] { events_->on_document_replaced(label); });
            cv_.notify_all();
        }
    }
}

SchemeResponse SimBackend::fetch(const std::string& host, const std::string& path) {
    SchemeResponse response;
    // The app's scheme request is answered on the loop thread, as the framework's handlers expect.
    run_sync([&] { response = answer_app_request(*events_, host, path); });
    return response;
}

// Returns a copy, so later changes to the window do not show in it.
std::optional<SimBackend::Window> SimBackend::window(const std::string& label) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<std::string> SimBackend::calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

std::vector<std::string> SimBackend::opened_uris() {
    std::lock_guard<std::mutex> guard(mutex_);
    return opened_;
}

std::vector<std::string> SimBackend::evaluated(const std::string& label) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::vector<std::string>{} : it->second.evaluated;
}

std::vector<SimBackend::DomEvent> SimBackend::dom_events(const std::string& label) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::vector<DomEvent>{} : it->second.dom_events;
}

// Picks the page deliveries out of the evaluated scripts, each shaped "<prefix><id>,<json>);". For
// "<prefix>7,{"a":1});" the id is 7 and the payload is {"a":1}: the length size - comma - 3 drops
// the comma and the trailing ");".
std::vector<std::pair<std::uint64_t, nlohmann::json>> SimBackend::delivered(const std::string& label) {
    const std::string prefix = page_delivery_prefix(identity_);
    std::vector<std::pair<std::uint64_t, nlohmann::json>> out;
    for (const auto& script : evaluated(label)) {
        if (script.rfind(prefix, 0) != 0) {
            continue;
        }
        auto comma = script.find(',', prefix.size());
        auto id = std::stoull(script.substr(prefix.size(), comma - prefix.size()));
        auto payload = script.substr(comma + 1, script.size() - comma - 3); // drop ");"
        out.emplace_back(id, nlohmann::json::parse(payload));
    }
    return out;
}

std::optional<Menu> SimBackend::menu() {
    std::lock_guard<std::mutex> guard(mutex_);
    return menu_;
}

std::optional<int> SimBackend::quit_code() {
    std::lock_guard<std::mutex> guard(mutex_);
    return quit_code_;
}

// With no dialog open, the answer waits for the next save_dialog. Otherwise the oldest open dialog
// gets it from the loop.
void SimBackend::answer_dialog(std::optional<std::string> path) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (open_dialogs_.empty()) {
        dialog_answers_.push_back(std::move(path));
        return;
    }
    auto done = std::move(open_dialogs_.front());
    open_dialogs_.pop_front();
    queue_.push_back([done = std::move(done), path = std::move(path)]() { done(path); });
    cv_.notify_all();
}

void SimBackend::hold_dialogs() {
    std::lock_guard<std::mutex> guard(mutex_);
    holding_dialogs_ = true;
}

std::size_t SimBackend::open_dialogs() {
    std::lock_guard<std::mutex> guard(mutex_);
    return open_dialogs_.size();
}

std::vector<std::string> SimBackend::dialog_requests() {
    std::lock_guard<std::mutex> guard(mutex_);
    return dialog_requests_;
}

std::vector<std::string> SimBackend::dialog_parents() {
    std::lock_guard<std::mutex> guard(mutex_);
    return dialog_parents_;
}

// Acts as the user closing the window. If on_close_requested returns true, the window stays.
// Otherwise its waiting scripts get done(false), it is erased, and on_destroyed follows. Returns
// true only when the window went away; a missing window gives false. mutex_ is released around
// each handler call.
bool SimBackend::user_close(const std::string& label) {
    bool went_ahead = false;
    run_sync([&] {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (windows_.count(label) == 0) {
                return;
            }
        }
        if (events_->on_close_requested(label)) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            settle_held_locked(label, nullptr);
            windows_.erase(label);
        }
        events_->on_destroyed(label);
        went_ahead = true;
    });
    return went_ahead;
}

void SimBackend::process_failure(const std::string& label, int kind) {
    {
        // What waited for the ended process is lost with it; the next one runs scripts.
        std::lock_guard<std::mutex> guard(mutex_);
        settle_held_locked(label, nullptr);
        if (auto it = windows_.find(label); it != windows_.end()) {
            it->second.stopped = false;
            it->second.reload_waiting = false;
        }
    }
    // The framework hears of the failure on the loop thread, after the window is already running
    // scripts again.
    run_sync([&] { events_->on_process_failed(label, kind); });
}

// The URL changes and the document is replaced only if on_navigation allows it; the result reports
// that decision.
bool SimBackend::navigate(const std::string& label, const std::string& url) {
    bool allowed = false;
    run_sync([&] {
        allowed = events_->on_navigation(label, url);
        if (allowed) {
            set_url(label, url);
            events_->on_document_replaced(label);
        }
    });
    return allowed;
}

// Asks the framework's policy without navigating; the optional comes back as the handler returns
// it.
std::optional<bool> SimBackend::navigation_allowed(const std::string& label, const std::string& url) {
    std::optional<bool> allowed;
    run_sync([&] { allowed = events_->navigation_allowed(label, url); });
    return allowed;
}

void SimBackend::new_window(const std::string& label, const std::string& url) {
    run_sync([&] { events_->on_new_window(label, url); });
}

void SimBackend::menu_click(const std::string& id) {
    run_sync([&] { events_->on_menu(id); });
}

std::optional<std::string> SimBackend::page_message_async(const std::string& label,
                                                          const std::string& message, int wait_ms) {
    // The promise and once_flag are shared with the callback, so a reply after a timeout still
    // finds them alive and is dropped. call_once keeps a second reply from setting the promise
    // again, which would throw.
    auto reply = std::make_shared<std::promise<std::string>>();
    auto future = reply->get_future();
    auto once = std::make_shared<std::once_flag>();
    run_sync([&] {
        events_->on_page_message(label, message, [reply, once](std::string text) {
            std::call_once(*once, [&] { reply->set_value(std::move(text)); });
        });
    });
    // A reply that comes later than wait_ms lands in the shared promise and is ignored.
    if (future.wait_for(std::chrono::milliseconds(wait_ms)) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

std::string SimBackend::page_message(const std::string& label, const std::string& message) {
    // Waits up to 10000 ms, and a missing reply reads as "<no reply>".
    auto reply = page_message_async(label, message, 10000);
    return reply ? *reply : std::string("<no reply>");
}

} // namespace fw
