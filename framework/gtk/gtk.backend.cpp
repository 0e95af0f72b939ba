#include "gtk.backend.hpp"

#include "fw/process.hpp"

#include <vector>

namespace fw::gtk {

std::unique_ptr<Backend> make_backend() {
    return std::make_unique<GtkBackend>();
}

GtkBackend::GtkBackend() = default;
GtkBackend::~GtkBackend() = default;

namespace {

struct PostedTask {
    std::function<void()> task;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<PostedTask*>(data);
    posted->task();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<PostedTask*>(data);
}

// The program's own arguments, for handing them to a running instance.
std::vector<std::string> own_arguments(const std::string& program) {
    std::vector<std::string> args = program_arguments();
    if (args.empty()) {
        args.push_back(program);
    }
    return args;
}

// GApplication runs as a second, independent instance when it finds no session bus, and WebKit's
// sandbox cannot start without one: both are reported before the first window.
Status check_session_bus() {
    GErrorOut err;
    g_object_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    if (bus) {
        return Status::success();
    }
    const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') {
        return error(std::string("the session bus ") + address + " cannot be reached: " + err.message());
    }
    return error("single-instance start-up needs a session bus, and there is none: " + err.message());
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    static_cast<GtkBackend*>(data)->command_line(command_line);
    return 0;
}

// D-Bus activation ("gapplication launch", launchers) of the running instance: the same as a second
// launch without arguments.
void on_activate(GApplication*, gpointer data) {
    static_cast<GtkBackend*>(data)->activated();
}

} // namespace

bool GtkBackend::post(std::function<void()> task) {
    if (loop_ended_.load()) {
        return false;
    }
    // Always queued, also from the main thread, so that posted work never runs re-entrantly.
    g_source_ptr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), run_posted, new PostedTask{std::move(task)}, free_posted);
    g_source_attach(source.get(), g_main_context_default());
    return true;
}

bool GtkBackend::on_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

Result<bool> GtkBackend::start(const AppIdentity& identity, const std::string& app_id,
                               const std::string& app_name, BackendEvents& events) {
    identity_ = identity;
    events_ = &events;
    main_thread_ = std::this_thread::get_id();
    if (Status bus = check_session_bus(); !bus) {
        return error(bus.error());
    }
    g_set_prgname(app_id.c_str());
    g_set_application_name(app_name.c_str());
    app_.reset(gtk_application_new(app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    if (!app_) {
        return error("the application object could not be created");
    }
    g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
    GErrorOut err;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, err.out())) {
        return error(err.message());
    }
    if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
        // A second launch: hand the arguments to the running instance, which shows its window.
        std::vector<std::string> args = own_arguments(identity_.program);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        g_application_run(G_APPLICATION(app_.get()), static_cast<int>(args.size()), argv.data());
        return false;
    }
    register_app_scheme(events, identity_.page_scheme);
    install_web_process_extension();
    start_test_control(*this);
    return true;
}

void GtkBackend::command_line(GApplicationCommandLine* command_line) {
    if (!started_) {
        started_ = true;
        // Keep the application alive while its windows come and go (a hidden control window
        // included); the framework decides when it ends.
        g_application_hold(G_APPLICATION(app_.get()));
        events_->on_started();
        return;
    }
    int argc = 0;
    g_strv_ptr argv(g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.emplace_back(argv.get()[i]);
    }
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    events_->on_second_instance(std::move(args), cwd != nullptr ? cwd : "");
}

void GtkBackend::activated() {
    if (started_) {
        events_->on_second_instance({}, "");
    }
}

int GtkBackend::run() {
    std::string name = identity_.program;
    char* argv[] = {name.data(), nullptr};
    int status = g_application_run(G_APPLICATION(app_.get()), 1, argv);
    loop_ended_ = true;
    return status != 0 ? status : exit_code_;
}

void GtkBackend::quit(int code) {
    exit_code_ = code;
    if (app_) {
        g_application_quit(G_APPLICATION(app_.get()));
    }
}

void GtkBackend::require_main_thread(const char* what) const {
#ifndef NDEBUG
    // GTK and WebKit are not thread-safe: one touched from a worker corrupts the engine's heap, and
    // the crash comes long after, far from the cause.
    if (!on_main_thread()) {
        g_error("%s used off the main thread", what);
    }
#else
    (void)what;
#endif
}

NativeWindow* GtkBackend::find(const std::string& label) {
    require_main_thread("a window");
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

NativeWindow* GtkBackend::active_window() {
    GtkWindow* active = gtk_application_get_active_window(app_.get());
    for (auto& [label, native] : windows_) {
        if (native->window == active) {
            return native.get();
        }
    }
    return nullptr;
}

void GtkBackend::forget(const std::string& label) {
    windows_.erase(label);
}

std::vector<std::string> GtkBackend::labels() const {
    std::vector<std::string> out;
    for (const auto& [label, native] : windows_) {
        out.push_back(label);
    }
    return out;
}

namespace {

struct LaunchJob {
    std::string uri;
    std::function<void(Status)> done;
};

// On a thread of GIO's pool: finding the default handler reads the MIME defaults and desktop files,
// and the launch forks the process and waits for the browser's exec. Together that is a tenth of a
// second or more per launch, which the main loop must not spend.
void launch_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
    const auto* uri = static_cast<const std::string*>(data);
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &err)) {
        g_task_return_boolean(task, TRUE);
    } else if (err != nullptr) {
        g_task_return_error(task, err);
    } else {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "the launch failed");
    }
}

// Back on the main thread, where `done` is called.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<LaunchJob> job(static_cast<LaunchJob*>(data));
    GErrorOut err;
    if (!g_task_propagate_boolean(G_TASK(result), err.out())) {
        job->done(error(err.message()));
        return;
    }
    job->done(Status::success());
}

} // namespace

void GtkBackend::open_uri(const std::string& uri, std::function<void(Status)> done) {
    require_main_thread("the browser launch");
    auto* job = new LaunchJob{uri, std::move(done)};
    g_object_ptr<GTask> task(g_task_new(nullptr, nullptr, on_launched, job));
    // The job outlives the thread's use of its address: on_launched runs after the thread returned.
    g_task_set_task_data(task.get(), &job->uri, nullptr);
    g_task_run_in_thread(task.get(), launch_in_thread);
}

Status GtkBackend::set_menu(const Menu& menu) {
    require_main_thread("the menu");
    return install_menu(*this, menu);
}

void GtkBackend::save_dialog(const std::string& label, const std::string& suggested_name,
                             std::function<void(std::optional<std::string>)> done) {
    require_main_thread("the save dialog");
    NativeWindow* native = find(label);
    run_save_dialog(native != nullptr ? native->window : nullptr, suggested_name, std::move(done));
}

} // namespace fw::gtk
