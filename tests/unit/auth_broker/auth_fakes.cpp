/*
 * Test doubles and a fixture for the auth broker tests. FakeCredentialStore keeps entries in a map
 * behind a mutex, logs each call as "op:user", counts calls made without the app state's
 * store_lock held, and can be set to fail any operation or to run a hook before a write. FakeHttp
 * records each request and answers it on a detached thread through the current handler, counting
 * the requests in flight. Gate blocks a thread in wait until open is called and lets a test see
 * that the thread arrived. AuthTest::SetUp installs these fakes into a test app and opens an acme
 * window; TearDown waits for requests to finish and checks the lock count.
 */
#include "auth_fakes.hpp"

#include <thread>

namespace nuvek::testing {

// Every call made while store_lock is not held adds to unlocked_calls, which TearDown requires to
// be zero; the log keeps call order across threads.
void FakeCredentialStore::note(const std::string& op, std::string_view user) const {
    if (!state_.store_lock.held()) {
        ++unlocked_calls;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    operations_.push_back(op + ":" + std::string(user));
}

fw::CredentialOutcome FakeCredentialStore::check_entry(std::string_view user) const {
    note("check", user);
    // Only logs the call; fail_check alone picks the result.
    return outcome(fail_check ? fw::CredentialStatus::failure : fw::CredentialStatus::ok);
}

fw::CredentialText FakeCredentialStore::read(std::string_view user) const {
    note("read", user);
    // Failure is returned before the map is looked at, so it hides a stored entry.
    if (fail_read) {
        return {fw::CredentialStatus::failure, "", "fake"};
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = entries_.find(user);
    if (it == entries_.end()) {
        return {fw::CredentialStatus::no_entry, "", "fake"};
    }
    return {fw::CredentialStatus::ok, it->second, ""};
}

fw::CredentialOutcome FakeCredentialStore::write(std::string_view user, std::string_view text) const {
    note("write", user);
    // before_write runs after the call is logged and before the entry changes, outside the mutex,
    // so a test can act in the middle of a write, for example by blocking on a Gate.
    if (before_write) {
        before_write();
    }
    // A failed write leaves any stored entry unchanged.
    if (fail_write) {
        return outcome(fw::CredentialStatus::failure);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    entries_[std::string(user)] = std::string(text);
    return outcome(fw::CredentialStatus::ok);
}

fw::CredentialOutcome FakeCredentialStore::remove(std::string_view user) const {
    note("remove", user);
    if (fail_remove) {
        return outcome(fw::CredentialStatus::failure);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto& entries = entries_;
    auto it = entries.find(user);
    // A missing user gives no_entry, as the real store does.
    if (it == entries.end()) {
        return outcome(fw::CredentialStatus::no_entry);
    }
    entries.erase(it);
    return outcome(fw::CredentialStatus::ok);
}

// put and get skip note: a test's own setup and checks are neither logged nor counted against the
// lock.
void FakeCredentialStore::put(const std::string& user, const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_[user] = text;
}

std::optional<std::string> FakeCredentialStore::get(const std::string& user) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = entries_.find(user);
    return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::vector<std::string> FakeCredentialStore::operations() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return operations_;
}

fw::HttpResult http_answer(long status, std::string body) {
    return fw::HttpResponse{status, {}, std::move(body)};
}

fw::HttpResult http_failure(fw::HttpErrorKind kind, long status) {
    return fw::HttpError{kind, "fake failure", status};
}

void FakeHttp::send(fw::HttpRequest request, std::function<void(fw::HttpResult)> done) {
    std::shared_ptr<Handler> handler;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        requests_.push_back(request);
        handler = handler_;
    }
    // The count rises before the thread starts, so a wait for zero cannot pass between send and
    // the answer.
    ++*in_flight_;
    // The handler pointer was copied under the lock, so a later set_handler does not change the
    // answer to this request. done runs on this thread, and the count drops only after it returns.
    std::thread([handler, request = std::move(request), done = std::move(done), in_flight = in_flight_] {
        done((*handler)(request));
        --*in_flight;
    }).detach();
}

void FakeHttp::set_handler(Handler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    handler_ = std::make_shared<Handler>(std::move(handler));
}

std::vector<fw::HttpRequest> FakeHttp::requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

// Compares the full URL with origin + path exactly, so a URL with a query string does not match.
std::vector<fw::HttpRequest> FakeHttp::requests_to(const std::string& path) const {
    std::vector<fw::HttpRequest> out;
    for (auto& request : requests()) {
        if (request.url == origin + path) {
            out.push_back(request);
        }
    }
    return out;
}

// Marks reached and wakes reached() before blocking, so a test sees that the thread arrived and
// can then open the gate; once the gate is open, later waits return at once.
void Gate::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
}

void Gate::open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    cv_.notify_all();
}

// True if a thread called wait within the given time, or had already called it before.
bool Gate::reached(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, wait, [this] { return reached_; });
}

void AuthTest::SetUp() {
    // Table tests run many sign-ins of one workspace within seconds, under the window's usual
    // allowance of browser launches: the sign-in's own launch is not counted against the page.
    TestAppOptions options;
    options.own_launches_per_window = own_launches;
    t = make_test_app(std::move(options));
    auto& services = state().services;
    store = std::make_shared<FakeCredentialStore>(state());
    http = std::make_shared<FakeHttp>();
    services.credentials = store;
    // Called each time a transport is needed: with http_unavailable set it returns an error,
    // otherwise the same FakeHttp every time.
    services.http_client = [this]() -> HttpTransportResult {
        if (http_unavailable) {
            return fw::error("fake client could not be built");
        }
        return std::shared_ptr<HttpTransport>(http);
    };
    // Each pause is counted and can run on_pause, then sleeps only 1 ms, so polling tests finish
    // quickly.
    services.pause_between_polls = [this] {
        ++pauses;
        if (on_pause) {
            on_pause();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    services.poll_limit = std::chrono::seconds(10);
    open_window("acme", "/org/acme/app");
}

void AuthTest::TearDown() {
    // Nothing of this test may still answer into the next one.
    t->wait_for([this] { return http->idle(); });
    // Drains after the wait, so events from the last answers are delivered before the lock count
    // is checked.
    t->sim->drain();
    EXPECT_EQ(store->unlocked_calls.load(), 0) << "a credential-store call without store_lock";
}

void AuthTest::open_window(const std::string& slug, const std::string& path) {
    const std::string label = "workspace-" + slug;
    // Window labels are "workspace-<slug>", which statuses and other_scripts rely on.
    t->add_window(label, origin + path);
    app().listen(label, "nuvek:desktop-auth");
}

void AuthTest::save_acme(const std::string& token, const std::string& target) {
    // Goes straight into the fake through put, so the setup is not logged as a store call.
    store->put("acme", "{\"token\":\"" + token + "\",\"target\":\"" + target + "\"}");
}

std::vector<Status> AuthTest::statuses(const std::string& slug) {
    t->sim->drain();
    std::vector<Status> out;
    for (const auto& event : t->sim->dom_events("workspace-" + slug)) {
        if (event.name != "nuvek:desktop-auth") {
            continue;
        }
        // The record exactly: "state" first, then "message", nothing else.
        EXPECT_TRUE(event.detail && event.detail->size() == 2 && event.detail->begin().key() == "state")
            << (event.detail ? event.detail->dump() : "no detail");
        const nlohmann::ordered_json detail = event.detail.value_or(nlohmann::ordered_json::object());
        // A missing detail becomes an empty object, and value() turns missing keys into "".
        out.push_back({detail.value("state", ""), detail.value("message", "")});
    }
    return out;
}

std::vector<std::string> AuthTest::other_scripts(const std::string& slug) {
    t->sim->drain();
    std::vector<std::string> out;
    for (const auto& script : t->sim->evaluated("workspace-" + slug)) {
        // Page events reach the simulated page as scripts of the framework's own.
        if (script.rfind("window.__NUVEK_DELIVER__", 0) != 0) {
            out.push_back(script);
        }
    }
    return out;
}

} // namespace nuvek::testing
