#include "app_core.hpp"

#include "fw/atomic_file.hpp"
#include "fw/fatal.hpp"
#include "fw/private_folder.hpp"
#include "fw/random_id.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

namespace fw {

namespace {

std::string random_key_hex() {
    try {
        return random_hex(16);
    } catch (const std::exception&) {
        fatal("the system random source is unavailable");
    }
}

// The backend keeps the default web storage in the application's data folder, where a web view
// cannot start when it is not a usable folder: that is found out before any window is made.
Status check_data_folder(const App& app) {
    auto folder = app.local_data_dir();
    if (!folder) {
        return error(folder.error());
    }
    // It holds browser storage whose files the engine makes readable by all: a folder made here is
    // the user's alone from the start.
    if (Status created = create_private_folders(*folder); !created) {
        return error("the data folder " + folder->string() + " cannot be used: " + created.error());
    }
    std::error_code failed;
    if (!std::filesystem::is_directory(*folder, failed)) {
        if (!failed) {
            failed = std::make_error_code(std::errc::not_a_directory);
        }
        return error("the data folder " + folder->string() + " cannot be used: " + failed.message());
    }
    return Status::success();
}

unsigned worker_count() {
    unsigned n = std::thread::hardware_concurrency();
    return n < 2 ? 2 : n;
}

} // namespace

AppCore::AppCore(std::unique_ptr<Backend> be, AppIdentity names)
    : identity(std::move(names)), backend(std::move(be)), runtime(worker_count(), 8, identity.program),
      bridge_key(random_key_hex()) {}

AppCore::~AppCore() {
    // No worker may still read the grants or the backend while they go.
    runtime.shutdown();
}

std::shared_ptr<WindowRecord> AppCore::window(const std::string& label) {
    std::lock_guard<std::mutex> guard(windows_mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
}

Builder::Builder(std::unique_ptr<Backend> backend, AppIdentity identity)
    : core_(std::make_shared<AppCore>(std::move(backend), std::move(identity))) {
    core_->self = core_;
    set_temporary_file_tag(core_->identity.temporary_file_tag);
    install_event_commands(*core_);
    install_app_commands(*core_);
}

Builder::~Builder() = default;

const std::string& Builder::bridge_key() const {
    return core_->bridge_key;
}
StateRegistry& Builder::registry() {
    return core_->registry;
}

Builder& Builder::single_instance(std::function<void(App, std::vector<std::string>, std::string)> on_second) {
    core_->second_instance = std::move(on_second);
    return *this;
}
Builder& Builder::process() {
    core_->framework_commands["fw:process|restart"] = [](Invocation& call) { call.app().restart(); };
    return *this;
}
Builder& Builder::setup(std::function<Status(App)> hook) {
    core_->setup_hook = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(std::function<void(App, WindowEventContext&)> handler) {
    core_->app_window_handlers.push_back(std::move(handler));
    return *this;
}
Builder& Builder::configure_window(std::function<void(App, WindowSpec&)> configure) {
    core_->configure_window = std::move(configure);
    return *this;
}
Builder& Builder::browser_launch_limit(std::size_t per_window, std::chrono::milliseconds interval) {
    core_->browser_launches.per_window = per_window;
    core_->browser_launches.interval = interval;
    return *this;
}
Builder& Builder::own_browser_launch_limit(std::size_t per_window, std::chrono::milliseconds interval) {
    core_->own_browser_launches.per_window = per_window;
    core_->own_browser_launches.interval = interval;
    return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
    core_->command_handler = std::move(handler);
    return *this;
}

Builder& Builder::framework_command(const std::string& key, std::function<void(Invocation&)> handler) {
    core_->framework_commands[key] = std::move(handler);
    return *this;
}

Result<std::optional<App>> Builder::build(Context context) {
    core_->context = std::move(context);
    if (Status usable = check_data_folder(core_->handle()); !usable) {
        return Error{usable.error()};
    }
    Result<bool> primary = core_->backend->start(core_->identity, core_->context.config.identifier,
                                                 core_->context.config.product_name, *core_);
    if (!primary) {
        return Error{primary.error()};
    }
    if (!*primary) {
        return std::optional<App>();
    }
    return std::optional<App>(core_->handle());
}

int run(App app) {
    int code = app.backend().run();
    if (code == 0) {
        code = app.core().exit_code.load();
    }
    return code;
}

void end_process(int code) {
    // Worker and blocking threads may be waiting on the ended loop; end the process without
    // tearing them down.
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace fw
