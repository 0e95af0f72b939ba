// Start-up: the framework builder, plugins and managed states in their fixed order, the three
// handlers, the context built on a thread of its own, the application, and the event loop.
#include "app_config.hpp"
#include "assets.hpp"
#include "auth_broker/broker_state.hpp"
#include "commands.hpp"
#include "controls.hpp"
#include "host_state.hpp"
#include "rendering/state.hpp"
#include "setup.hpp"
#include "windows_health/controls_recovery.hpp"

#include "fw/app.hpp"
#include "fw/fatal.hpp"
#include "fw/gtk_backend.hpp"
#include "fw/updater_plugin.hpp"

#include <pthread.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace nuvek {

namespace {

constexpr std::size_t context_stack_bytes = 8u * 1024u * 1024u;

struct ContextJob {
    fw::AssetTable assets;
    std::optional<fw::Context> result;
};

fw::Context make_context(fw::AssetTable assets) {
    return build_app_context(std::move(assets));
}

// The context is built on a thread with an 8 MiB stack, which the main thread joins.
fw::Context build_context_on_thread(fw::AssetTable assets) {
    ContextJob job{std::move(assets), std::nullopt};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, context_stack_bytes) != 0 ||
        pthread_create(
            &thread, &attributes,
            [](void* raw) -> void* {
                auto* j = static_cast<ContextJob*>(raw);
                j->result = make_context(std::move(j->assets));
                return nullptr;
            },
            &job) != 0) {
        fw::fatal("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (!job.result) {
        fw::fatal("the application context could not be built");
    }
    return std::move(*job.result);
}

// The process holds the session token, so the product is not dumpable: no core dump of it, and no
// debugger or /proc read of its memory by the user's other processes. NUVEK_ALLOW_CORE_DUMPS=1 keeps
// it dumpable for debugging; a test build always is, since the end-to-end harness reads the stacks
// of a crashed host from its core.
void keep_memory_private() {
#ifndef NUVEK_TEST_BUILD
    const char* allowed = std::getenv("NUVEK_ALLOW_CORE_DUMPS");
    if (allowed != nullptr && std::strcmp(allowed, "1") == 0) {
        return;
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        std::perror("NUVEK: the process could not be made non-dumpable");
    }
#endif
}

void on_second_instance(fw::App app, std::vector<std::string>, std::string) {
    bring_controls_back(app);
}

} // namespace

int run() {
    fw::gtk::prepare_environment(); // before any thread
    keep_memory_private();
    fw::Builder builder(fw::gtk::make_backend(), app_identity());
    builder.single_instance(on_second_instance);
    builder.manage(std::make_unique<BrokerState>());
    fw::updater_plugin(builder);
    builder.process();
    builder.manage(std::make_unique<HostState>());
    builder.manage(std::make_unique<rendering::State>());
    builder.manage(std::make_unique<ControlsReloads>());
    builder.setup(setup_application);
    builder.on_window_event(on_controls_window_event);
    builder.configure_window(configure_controls_window);
    builder.invoke_handler(dispatch_command);
    fw::Context context = build_context_on_thread(make_asset_table());
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "NUVEK could not start: %s\n", app.error().c_str());
        return 1;
    }
    if (!app->has_value()) {
        return 0; // a second launch: the running instance has been told
    }
    return fw::run(**app);
}

} // namespace nuvek

int main() {
    fw::end_process(nuvek::run());
}
