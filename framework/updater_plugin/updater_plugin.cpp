/*
 * Registers the updater's page commands: check, download, install and closing a held resource. The
 * Updater and its HTTP client are built lazily from the context's plugin settings on the first
 * command, and a setup failure is kept and reported to every later command. Check stores the found
 * update under a number owned by the calling document, download takes that number and stores the
 * verified package under a second number, and install needs both numbers from the same document.
 * Install runs as a blocking job under a mutex, so packages are renamed into place one at a time.
 */
#include "fw/updater_plugin.hpp"

#include "document_resources.hpp"

#include "fw/http_client.hpp"
#include "fw/process.hpp"
#include "fw/updater.hpp"

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <variant>

namespace fw {

namespace {

// Used when a call gives no positive numeric `timeout` argument.
constexpr auto default_check_timeout = std::chrono::milliseconds(30000);
constexpr auto default_download_timeout = std::chrono::milliseconds(120000);

// One instance is shared by every command lambda through a shared_ptr, so the lazily made updater
// and the held resources outlive any single call.
struct Plugin {
    // The update objects and verified package files that pages hold by number.
    DocumentResources<Update, std::shared_ptr<VerifiedPackage>> resources;
    std::mutex installing; // a package is renamed into place once, by one install
    std::once_flag made;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<Updater> updater;
    std::string setup_error;

    // The updater is made on first use, from the context's settings.
    Updater* get(const App& app) {
        // Because the exception is caught inside the lambda, call_once counts the attempt as done:
        // setup is tried only once, and after a failure every later call gets null and the kept
        // message.
        std::call_once(made, [&] {
            try {
                // A missing key or a value of the wrong type throws here and ends up in the catch
                // below.
                const auto& settings = app.context().config.plugins.at("updater");
                UpdaterConfig config;
                for (const auto& endpoint : settings.at("endpoints")) {
                    config.endpoints.push_back(endpoint.get<std::string>());
                }
                config.pubkey = settings.at("pubkey").get<std::string>();
                // A false value makes the Updater constructor throw, so setup fails.
                config.require_signed = settings.at("requireSignedVersion").get<bool>();
                config.current_version = app.context().product.version.to_string();
                config.executable = running_executable();
                // The client is made before the updater, which keeps a reference to it; the
                // members are destroyed in reverse order, so the updater goes first.
                http = std::make_unique<HttpClient>();
                updater = std::make_unique<Updater>(std::move(config), *http);
            } catch (const std::exception& e) {
                setup_error = std::string("the updater is not configured: ") + e.what();
            }
        });
        return updater.get();
    }
};

// Only unsigned integer JSON numbers count; a missing key, a negative number, a fraction or a
// string all give none.
std::optional<std::uint64_t> id_arg(const Invocation& call, const char* key) {
    const auto& args = call.args();
    if (!args.contains(key) || !args[key].is_number_unsigned()) {
        return std::nullopt;
    }
    return args[key].get<std::uint64_t>();
}

std::chrono::milliseconds timeout_arg(const Invocation& call, std::chrono::milliseconds fallback) {
    const auto& args = call.args();
    if (args.contains("timeout") && args["timeout"].is_number() && args["timeout"].get<double>() > 0) {
        // Fractional milliseconds are truncated, so 1500.7 becomes 1500 ms.
        return std::chrono::milliseconds(static_cast<long long>(args["timeout"].get<double>()));
    }
    return fallback;
}

std::function<bool(const DocumentRef&)> still_shown(const App& app) {
    // The app is captured by copy, so the returned test does not depend on the caller's
    // Invocation.
    return [app](const DocumentRef& document) { return app.is_current(document); };
}

nlohmann::json event_json(const DownloadEvent& event) {
    if (const auto* started = std::get_if<DownloadStarted>(&event)) {
        return {{"event", "Started"}, {"data", {{"contentLength", started->content_length}}}};
    }
    if (const auto* progress = std::get_if<DownloadProgress>(&event)) {
        return {{"event", "Progress"}, {"data", {{"chunkLength", progress->chunk_length}}}};
    }
    // Any event that is neither Started nor Progress is reported as Finished.
    return {{"event", "Finished"}};
}

} // namespace

bool self_update_possible() {
#if FW_SELF_UPDATE
    // The install writes a new file beside the executable and renames it over the old one.
    const std::filesystem::path executable = running_executable();
    // The directory needs write and search permission to create the new file and rename it, and
    // the executable itself must be writable.
    return !executable.empty() && access(executable.parent_path().c_str(), W_OK | X_OK) == 0 &&
           access(executable.c_str(), W_OK) == 0;
#else
    return false;
#endif
}

void updater_plugin(Builder& builder) {
    auto plugin = std::make_shared<Plugin>();

    builder.framework_command("fw:updater|check", [plugin](Invocation& call) {
        Updater* updater = plugin->get(call.app());
        if (updater == nullptr) {
            call.reject(plugin->setup_error);
            return;
        }
        // NoUpdate resolves with null, an Update resolves with its details plus a resource number,
        // and an Error rejects with its message.
        updater->check(timeout_arg(call, default_check_timeout), [plugin, call](CheckResult result) {
            if (std::holds_alternative<NoUpdate>(result)) {
                call.resolve(nullptr);
            } else if (auto* update = std::get_if<Update>(&result)) {
                nlohmann::json info = {{"version", update->version},
                                       {"currentVersion", update->current_version},
                                       {"date", update->date},
                                       {"body", update->body}};
                // If the document is no longer the one shown, a number is still returned but
                // nothing is stored, so later lookups with it fail.
                info["rid"] = plugin->resources.add(call.document(), *update, still_shown(call.app()));
                call.resolve(info);
            } else {
                call.reject(std::get<Error>(result).message);
            }
        });
    });

    builder.framework_command("fw:updater|download", [plugin](Invocation& call) {
        Updater* updater = plugin->get(call.app());
        auto rid = id_arg(call, "rid");
        auto channel = id_arg(call, "onEvent");
        std::optional<Update> update =
            rid ? plugin->resources.get<Update>(call.document(), *rid) : std::nullopt;
        // A failed setup, a missing or ill-typed `rid`, or a number held by another document all
        // get this same rejection.
        if (updater == nullptr || !update) {
            call.reject("the update is not available");
            return;
        }
        App app = call.app();
        updater->download(
            *update, timeout_arg(call, default_download_timeout),
            [app, document = call.document(), channel](const DownloadEvent& event) {
                // With no `onEvent` channel the events are dropped, and the result of sending is
                // ignored.
                if (channel) {
                    (void)app.send_to_channel(document, *channel, event_json(event));
                }
            },
            [plugin, call](Result<VerifiedPackage> package) {
                if (!package) {
                    call.reject(package.error());
                    return;
                }
                // The package is stored behind a shared_ptr, so install can copy the pointer and
                // keep the package alive even if the page closes its number.
                call.resolve(plugin->resources.add(
                    call.document(), std::make_shared<VerifiedPackage>(std::move(package).value()),
                    still_shown(call.app())));
            });
    });

    builder.framework_command("fw:updater|install", [plugin](Invocation& call) {
        Updater* updater = plugin->get(call.app());
        auto rid = id_arg(call, "rid");
        auto bytes_rid = id_arg(call, "bytesRid");
        std::optional<Update> update =
            rid ? plugin->resources.get<Update>(call.document(), *rid) : std::nullopt;
        std::optional<std::shared_ptr<VerifiedPackage>> package =
            bytes_rid ? plugin->resources.get<std::shared_ptr<VerifiedPackage>>(call.document(), *bytes_rid)
                      : std::nullopt;
        // Both numbers must have been given to the calling document.
        if (updater == nullptr || !update || !package) {
            call.reject("the update has not been downloaded");
            return;
        }
        // Checked again on every install, as permissions can change while the app runs.
        if (!self_update_possible()) {
            call.reject("this installation is not updated by the application");
            return;
        }
        // The executable is replaced off the main thread. Should the install throw, the call is
        // answered with an error as the job lets go of it.
        call.app().runtime().post_blocking([plugin, updater, call, update = *update, package = *package]() {
            // The lock is held for the whole install, so a second install waits until the first
            // has finished.
            std::lock_guard<std::mutex> one_at_a_time(plugin->installing);
            Status installed = updater->install(update, *package);
            if (installed) {
                call.resolve(nullptr);
            } else {
                call.reject(installed.error());
            }
        });
    });

    builder.framework_command("fw:resources|close", [plugin](Invocation& call) {
        auto rid = id_arg(call, "rid");
        if (!rid) {
            call.reject("invalid args `rid` for command `fw:resources|close`: expected a resource id");
            return;
        }
        // The result of close() is ignored: the call resolves with null even when the number is
        // unknown or held by another document.
        plugin->resources.close(call.document(), *rid);
        call.resolve(nullptr);
    });
}

} // namespace fw
