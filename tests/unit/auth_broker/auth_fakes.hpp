// Stand-ins for the credential store and the HTTPS client, put into the broker's services, and a
// fixture with a workspace window "workspace-acme" whose page shows the organisation's application.
#pragma once

#include "auth_broker/broker_state.hpp"

#include "support/test_app.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nuvek::testing {

inline const std::string origin = "https://nuvek.zem.space";
inline const std::string token_a(64, 'a');
inline const std::string token_b = std::string(32, '0') + std::string(32, 'f');

// Entries by user name. Each operation checks that the caller holds `store_lock`.
class FakeCredentialStore final : public CredentialBackend {
public:
    explicit FakeCredentialStore(BrokerState& state) : state_(state) {}

    fw::CredentialOutcome check_entry(std::string_view user) const override;
    fw::CredentialText read(std::string_view user) const override;
    fw::CredentialOutcome write(std::string_view user, std::string_view text) const override;
    fw::CredentialOutcome remove(std::string_view user) const override;

    void put(const std::string& user, const std::string& text);
    std::optional<std::string> get(const std::string& user) const;
    std::vector<std::string> operations() const; // "read:acme", "write:acme", "remove:acme", ...

    std::atomic<bool> fail_check{false}, fail_read{false}, fail_write{false}, fail_remove{false};
    mutable std::atomic<int> unlocked_calls{0}; // operations made without `store_lock` held
    std::function<void()> before_write;         // runs inside write, with the lock held

private:
    fw::CredentialOutcome outcome(fw::CredentialStatus status) const { return {status, "fake"}; }
    void note(const std::string& op, std::string_view user) const;

    BrokerState& state_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::string, std::less<>> entries_;
    mutable std::vector<std::string> operations_;
};

fw::HttpResult http_answer(long status, std::string body = "");
fw::HttpResult http_failure(fw::HttpErrorKind kind, long status = 0);

// Answers every request from `handler` on a thread of its own, as the real client does.
class FakeHttp final : public HttpTransport {
public:
    using Handler = std::function<fw::HttpResult(const fw::HttpRequest&)>;

    void send(fw::HttpRequest request, std::function<void(fw::HttpResult)> done) override;

    void set_handler(Handler handler);
    std::vector<fw::HttpRequest> requests() const;
    std::vector<fw::HttpRequest> requests_to(const std::string& path) const; // path after the origin
    bool idle() const { return in_flight_->load() == 0; }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Handler> handler_ =
        std::make_shared<Handler>([](const fw::HttpRequest&) { return http_answer(404); });
    std::vector<fw::HttpRequest> requests_;
    std::shared_ptr<std::atomic<int>> in_flight_ = std::make_shared<std::atomic<int>>(0);
};

// A gate a fake can wait at until the test opens it.
class Gate {
public:
    void wait();
    void open();
    bool reached(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    bool reached_ = false;
};

struct Status {
    std::string state;
    std::string message;
    bool operator==(const Status&) const = default;
};

class AuthTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    fw::App& app() { return *t->app; }
    BrokerState& state() { return broker_state(app()); }
    void open_window(const std::string& slug, const std::string& path);
    // The sign-in's own launches one window may make in a minute: table tests run many sign-ins of
    // one workspace within seconds. None: the framework's bound.
    std::optional<std::size_t> own_launches = 1000;

    // Runs `task` on the runtime's workers and waits for its value.
    template <typename T> T run(asio::awaitable<T> task) {
        // The future needs a value it can make empty; results here have none of their own.
        auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(inner);
        };
        auto future = asio::co_spawn(app().runtime().workers(), wrapped(std::move(task)), asio::use_future);
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the task did not finish";
            std::abort();
        }
        return std::move(*future.get());
    }
    // Saves a valid credential for acme with the given token.
    void save_acme(const std::string& token = token_a, const std::string& target = "/org/acme/app");
    // The statuses that reached the page of `slug` as DOM events, in order.
    std::vector<Status> statuses(const std::string& slug = "acme");
    // The scripts evaluated in the window of `slug` other than page events.
    std::vector<std::string> other_scripts(const std::string& slug = "acme");
    std::map<std::string, std::string> pending() { return state().pending.copy(); }
    std::map<std::string, std::string> finishing() { return state().finishing.copy(); }

    std::unique_ptr<TestApp> t;
    std::shared_ptr<FakeCredentialStore> store;
    std::shared_ptr<FakeHttp> http;
    std::atomic<bool> http_unavailable{false};
    std::atomic<int> pauses{0};
    std::function<void()> on_pause; // runs in each pause, on the blocking pool
};

} // namespace nuvek::testing
