// Drives the feed request and the package download over the HTTP client.
#include "fw/updater.hpp"

#include <stdexcept>

namespace fw {

// Built once by the constructor and then held only through shared pointers to const, so each check
// run and each download callback that copies the pointer keeps the config, the parsed key and the
// running version alive until it finishes.
struct detail::UpdaterState {
    UpdaterConfig config;
    MinisignPublicKey key;
    Semver current;
};

namespace {

using Clock = std::chrono::steady_clock;

// One check walks the endpoints in order until one gives an answer that reads as no update or
// an update; the last failure is reported when none does. The whole walk shares one deadline.
struct CheckRun : std::enable_shared_from_this<CheckRun> {
    std::shared_ptr<const detail::UpdaterState> shared;
    HttpClient* http = nullptr;
    Clock::time_point deadline;
    std::function<void(CheckResult)> done;
    // Index of the endpoint the next attempt will use; it only moves forward, so an endpoint is
    // tried once per check.
    std::size_t next = 0;
    std::string last_failure = "no update endpoint answered";

    void try_next() {
        const auto& endpoints = shared->config.endpoints;
        // The remaining time is recomputed on every attempt: with a 30000 ms timeout and a first
        // endpoint that fails after 12000 ms, the second endpoint gets 18000 ms as its request
        // timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Running out of endpoints is tested first, so when both hold, the last endpoint's failure
        // is reported rather than the timeout.
        if (next == endpoints.size() || left.count() <= 0) {
            done(error(next == endpoints.size() ? last_failure : "update check timed out"));
            return;
        }
        HttpRequest request;
        request.url = fill_endpoint(endpoints[next++], shared->config);
        request.headers = {{"Accept", "application/json"}};
        request.timeout = left;
        // The callback holds a shared pointer to the run, which keeps it alive after check() drops
        // its own pointer; shared_from_this needs the run to be owned by a shared_ptr, as check()
        // does.
        http->send(std::move(request),
                   [self = shared_from_this()](HttpResult result) { self->on_answer(std::move(result)); });
    }

    void on_answer(HttpResult result) {
        if (const auto* failure = std::get_if<HttpError>(&result)) {
            last_failure = "update feed request failed: " + failure->message;
            // Every other transport error moves on to the next endpoint; an aborted request ends
            // the walk at once.
            if (failure->kind == HttpErrorKind::aborted) {
                done(error(last_failure)); // the client is going away
                return;
            }
            try_next();
            return;
        }
        const auto& response = std::get<HttpResponse>(result);
        // A feed answer that reads as an Error moves on like a transport failure, while NoUpdate
        // or an Update ends the walk.
        CheckResult answer = read_feed_answer(response.status, response.body, shared->current);
        if (const auto* failure = std::get_if<Error>(&answer)) {
            last_failure = failure->message;
            try_next();
            return;
        }
        done(std::move(answer));
    }
};

} // namespace

// Each check throws invalid_argument before anything is kept, and the config is moved into the
// shared state only after all of them pass.
Updater::Updater(UpdaterConfig config, HttpClient& http) : http_(http) {
    if (!config.require_signed) {
        throw std::invalid_argument("the updater only accepts signed updates");
    }
    if (config.endpoints.empty()) {
        throw std::invalid_argument("the updater has no endpoint");
    }
    const auto key = parse_minisign_public_key_base64(config.pubkey);
    if (!key) {
        throw std::invalid_argument("the updater's public key does not parse");
    }
    auto current = parse_semver(config.current_version);
    if (!current) {
        throw std::invalid_argument("the running version is not a semantic version");
    }
    shared_ = std::make_shared<const detail::UpdaterState>(
        detail::UpdaterState{std::move(config), *key, std::move(*current)});
}

Updater::~Updater() = default;

const UpdaterConfig& Updater::config() const {
    return shared_->config;
}

// Returns at once; `done` is called later from try_next or from the HTTP client's callback.
void Updater::check(std::chrono::milliseconds timeout, std::function<void(CheckResult)> done) {
    auto run = std::make_shared<CheckRun>();
    run->shared = shared_;
    run->http = &http_;
    run->deadline = Clock::now() + timeout;
    run->done = std::move(done);
    run->try_next();
}

void Updater::download(const Update& update, std::chrono::milliseconds timeout,
                       std::function<void(const DownloadEvent&)> on_event,
                       std::function<void(Result<VerifiedPackage>)> done) {
    // One receiver is shared by the header, data and completion callbacks, so the bytes it
    // gathered are still there when finish() runs.
    auto receiver = std::make_shared<PackageReceiver>(shared_->config.executable, std::move(on_event));
    HttpRequest request;
    request.url = update.url;
    request.timeout = timeout;
    request.max_body = PackageReceiver::default_cap;
    request.on_headers = [receiver](std::size_t length) { receiver->on_headers(length); };
    request.on_data = [receiver](std::string_view chunk) { return receiver->on_data(chunk); };
    http_.send(std::move(request),
               [receiver, update, shared = shared_, done = std::move(done)](HttpResult result) {
                   auto file = receiver->finish(result);
                   if (!file) {
                       done(error(file.error()));
                       return;
                   }
                   // The package is checked against the public key parsed at construction before
                   // `done` receives it.
                   done(verify_package(update, std::move(file).value(), shared->key));
               });
}

Status Updater::install(const Update& update, VerifiedPackage& package) const {
    return install_package(update, package);
}

} // namespace fw
