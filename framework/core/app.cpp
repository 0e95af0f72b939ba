/*
 * Implements the App handle, a thin front over a shared AppCore that holds the window registry,
 * the backend and the runtime. Window operations first look the label up in the registry and then
 * forward to the backend, reporting window not found otherwise. Work coming from other threads is
 * posted to the main loop as closures that keep the core alive and check the window or its
 * DocumentRef again when they run, so output meant for a replaced document is dropped. Events
 * reach pages by evaluating a delivery script for each listener id, and save dialogs are queued
 * per window through its SaveLine.
 */
#include "app_core.hpp"
#include "page_scripts.hpp"

#include "fw/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace fw {

namespace {

Error no_window(const std::string& label) {
    return error("window not found: " + label);
}

// Accepts only non-empty names made of ASCII letters, digits and - / : _; workspace:ready passes,
// while a name containing a space or a dot fails.
bool valid_event_name(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// What a caller off the main thread learns of work it handed to the loop.
Status posted(bool handed_over) {
    return handed_over ? Status::success() : error("the event loop is gone");
}

} // namespace

StateRegistry& App::registry() const {
    return core_->registry;
}
const Context& App::context() const {
    return core_->context;
}
Runtime& App::runtime() const {
    return core_->runtime;
}
Backend& App::backend() const {
    return *core_->backend;
}

bool App::has_window(const std::string& label) const {
    return core_->window(label) != nullptr;
}

std::vector<std::string> App::window_labels() const {
    std::lock_guard<std::mutex> guard(core_->windows_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, record] : core_->windows) {
        labels.push_back(label);
    }
    return labels;
}

Status App::build_window(WindowSpec spec) {
    if (has_window(spec.label)) {
        return error("a window labelled " + spec.label + " already exists");
    }
    // The record enters the registry before the backend creates the window, so callbacks arriving
    // during creation find it; if creation fails, the record is erased again.
    auto record = std::make_shared<WindowRecord>();
    record->label = spec.label;
    // Serials and listener ids share the next_resource counter.
    record->serial = core_->next_resource++;
    record->on_navigation = spec.on_navigation;
    record->navigation_allowed = spec.navigation_allowed;
    record->on_new_window = spec.on_new_window;
    {
        std::lock_guard<std::mutex> guard(core_->windows_mutex);
        core_->windows[spec.label] = record;
    }
    // The bridge glue runs ahead of the caller's own initialization script; the bridge world
    // script carries the core's bridge key.
    spec.initialization_script = bridge_glue_script(core_->identity) + "\n" + spec.initialization_script;
    spec.bridge_world_script = bridge_world_script(core_->identity, core_->bridge_key);
    Status built = core_->backend->create_window(spec);
    if (!built) {
        std::lock_guard<std::mutex> guard(core_->windows_mutex);
        core_->windows.erase(spec.label);
    }
    return built;
}

// Every forwarding call below checks the registry first, so an unknown label returns window not
// found without reaching the backend.
Status App::show(const std::string& label) const {
    return has_window(label) ? core_->backend->show(label) : no_window(label);
}
Status App::hide(const std::string& label) const {
    return has_window(label) ? core_->backend->hide(label) : no_window(label);
}
Status App::focus(const std::string& label) const {
    return has_window(label) ? core_->backend->focus(label) : no_window(label);
}
Status App::request_close(const std::string& label) const {
    return has_window(label) ? core_->backend->request_close(label) : no_window(label);
}
Status App::destroy(const std::string& label) const {
    return has_window(label) ? core_->backend->destroy(label) : no_window(label);
}
Result<std::string> App::url(const std::string& label) const {
    if (!has_window(label)) {
        return no_window(label);
    }
    return core_->backend->url(label);
}
Result<bool> App::is_fullscreen(const std::string& label) const {
    if (!has_window(label)) {
        return no_window(label);
    }
    return core_->backend->is_fullscreen(label);
}
Status App::set_fullscreen(const std::string& label, bool fullscreen) const {
    return has_window(label) ? core_->backend->set_fullscreen(label, fullscreen) : no_window(label);
}
Status App::evaluate(const std::string& label, const std::string& script) const {
    return has_window(label) ? core_->backend->evaluate(label, script) : no_window(label);
}
Status App::reload(const std::string& label) const {
    return has_window(label) ? core_->backend->reload(label) : no_window(label);
}

DocumentRef App::current_document(const std::string& label) const {
    return core_->current_document(label);
}

bool App::is_current(const DocumentRef& document) const {
    return core_->is_current(document);
}

bool App::is_same_window(const DocumentRef& document) const {
    // Only the window component is compared, so a reference from an earlier document of the same
    // window still matches, unlike is_current; window 0 is what current_document returns for an
    // unknown label.
    return document.window != 0 && core_->current_document(document.label).window == document.window;
}

void App::on_window_event(const std::string& label, WindowEventHandler handler) const {
    // For an unknown label the handler is dropped without any error.
    if (auto record = core_->window(label)) {
        std::lock_guard<std::mutex> guard(core_->windows_mutex);
        record->event_handlers.push_back(std::move(handler));
    }
}

void App::on_process_failure(const std::string& label, ProcessFailureHandler handler) const {
    if (auto record = core_->window(label)) {
        std::lock_guard<std::mutex> guard(core_->windows_mutex);
        record->failure_handlers.push_back(std::move(handler));
    }
}

std::uint64_t App::listen(const std::string& label, const std::string& event) const {
    // Ids are offset by host_channel_base; end_document erases only ids below that base, so these
    // listeners outlive document changes. The id is returned even when no window records it.
    std::uint64_t id = core_->next_resource++ + host_channel_base;
    if (auto record = core_->window(label)) {
        std::lock_guard<std::mutex> guard(core_->windows_mutex);
        record->listeners[event].insert(id);
    }
    return id;
}

Status App::send_to_channel(const DocumentRef& document, std::uint64_t channel,
                            const nlohmann::ordered_json& payload) const {
    auto core = core_;
    // The delivery script is built now but runs on the main loop only if the document is still
    // current there; a failed evaluation is ignored.
    auto deliver = [core, document,
                    script = page_delivery_script(core->identity, channel, page_json(payload))]() {
        if (core->is_current(document)) {
            (void)core->backend->evaluate(document.label, script);
        }
    };
    return posted(post_to_main(std::move(deliver)));
}

Status App::emit_to(const std::string& label, const std::string& event,
                    const nlohmann::ordered_json& payload) const {
    if (!valid_event_name(event)) {
        return error("invalid event name: " + event);
    }
    auto core = core_;
    auto deliver = [core, label, event, payload_text = page_json(payload)]() {
        auto record = core->window(label);
        if (!record) {
            return;
        }
        // Listener ids are copied under the lock and the scripts are evaluated after it is
        // released, so no backend call runs while windows_mutex is held; each listener of the
        // event receives the same payload text.
        std::vector<std::uint64_t> ids;
        {
            std::lock_guard<std::mutex> guard(core->windows_mutex);
            auto it = record->listeners.find(event);
            if (it != record->listeners.end()) {
                ids.assign(it->second.begin(), it->second.end());
            }
        }
        for (auto id : ids) {
            (void)core->backend->evaluate(label, page_delivery_script(core->identity, id, payload_text));
        }
    };
    return posted(post_to_main(std::move(deliver)));
}

Status App::emit_to_next_document(const std::string& label, const std::string& event,
                                  const nlohmann::ordered_json& payload) const {
    if (!valid_event_name(event)) {
        return error("invalid event name: " + event);
    }
    std::shared_ptr<WindowRecord> record = core_->window(label);
    if (!record) {
        return no_window(label);
    }
    std::lock_guard<std::mutex> guard(core_->windows_mutex);
    // The event is held under its name together with the document counter of this moment; a second
    // call for the same event replaces the first.
    record->held_events[event] = {page_json(payload), record->document.load()};
    return Status::success();
}

Status App::dispatch_dom_event(const std::string& label, const std::string& name,
                               std::optional<nlohmann::ordered_json> detail, ScriptDone delivered) const {
    // On the main thread the backend's own status is returned; from other threads only the
    // handover is reported, and the window is looked up again when the task runs.
    if (core_->backend->on_main_thread()) {
        return has_window(label)
                   ? core_->backend->dispatch_dom_event(label, name, detail, std::move(delivered))
                   : no_window(label);
    }
    auto core = core_;
    return posted(post_to_main(
        [core, label, name, detail = std::move(detail), delivered = std::move(delivered)]() mutable {
            if (core->window(label) != nullptr) {
                (void)core->backend->dispatch_dom_event(label, name, detail, std::move(delivered));
            }
        }));
}

bool App::post_to_main(std::function<void()> task) const {
    return run_on_main_thread(*core_->backend, std::move(task));
}

Status App::set_menu(const Menu& menu) const {
    return core_->backend->set_menu(menu);
}

void App::on_menu_event(std::function<void(const std::string&)> handler) const {
    core_->menu_handler = std::move(handler);
}

namespace {

using ChosenPath = std::optional<std::string>;

// Declared ahead because show_save_dialog and shower refer to each other.
SaveLine::Show shower(Backend& backend, std::weak_ptr<WindowRecord> owner);

// Shows the window's dialog; once it is answered, the next waiting save of the window gets its
// own, from the loop rather than from inside the answer. The job holds no handle of the app.
void show_save_dialog(Backend& backend, const std::weak_ptr<WindowRecord>& owner, const std::string& name,
                      SaveLine::Answer answer) {
    std::shared_ptr<WindowRecord> record = owner.lock();
    if (!record) {
        return;
    }
    backend.save_dialog(record->label, name,
                        [&backend, owner, answer = std::move(answer)](ChosenPath chosen) {
                            answer(std::move(chosen));
                            (void)backend.post([&backend, owner]() {
                                if (std::shared_ptr<WindowRecord> record = owner.lock()) {
                                    record->saves.answered(shower(backend, owner));
                                }
                            });
                        });
}

// How the window's line opens a dialog for the save whose turn has come.
SaveLine::Show shower(Backend& backend, std::weak_ptr<WindowRecord> owner) {
    return [&backend, owner = std::move(owner)](const std::string& name, SaveLine::Answer answer) {
        show_save_dialog(backend, owner, name, std::move(answer));
    };
}

} // namespace

asio::awaitable<std::optional<std::optional<std::string>>>
App::ask_save_path(DocumentRef document, std::string suggested_name) const {
    // Named before it is awaited: GCC 12 destroys the captures of a lambda temporary inside a
    // co_await expression twice.
    // The backend runs the job itself, so it outlives it; the job holds no handle of the app.
    auto show = [backend = &backend(), core = std::weak_ptr<AppCore>(core_), document = std::move(document),
                 name = std::move(suggested_name)](SaveLine::Answer answer) {
        // Runs on the main thread: the window is looked up again through a weak core reference and
        // the request joins the window's SaveLine, which opens one dialog at a time.
        std::shared_ptr<WindowRecord> record;
        if (auto app = core.lock()) {
            record = app->window(document.label);
        }
        if (!record || record->current_document() != document) {
            return; // no dialog for a document that is gone: the dropped answer gives none
        }
        record->saves.ask(name, std::move(answer), shower(*backend, record));
    };
    co_return co_await runtime().await_main_answer<ChosenPath>(backend(), std::move(show));
}

Result<std::filesystem::path> App::local_data_dir() const {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only as an absolute path; otherwise HOME/.local/share is used, and a
    // missing or relative HOME is an error. HOME=/home/u with identifier a.b gives
    // /home/u/.local/share/a.b.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            return error("the local data folder cannot be resolved");
        }
        base = std::filesystem::path(home) / ".local" / "share";
    }
    if (core_->context.config.identifier.empty()) {
        return error("the application has no identifier");
    }
    return base / core_->context.config.identifier;
}

void App::exit(int code) const {
    // The code is stored first so that the quit issued when the last window is destroyed uses it
    // too; if the loop no longer takes tasks, stdio is flushed and the process ends at once
    // without destructors or exit handlers.
    core_->exit_code = code;
    auto core = core_;
    if (!core_->backend->post([core, code]() { core->backend->quit(code); })) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
}

void App::restart() const {
    std::fflush(nullptr);
    reexec_program();
}

} // namespace fw
