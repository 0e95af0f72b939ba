// The asynchronous runtime: a worker pool for command bodies (C++20 coroutines on Asio) and a
// separate blocking pool for work that blocks its thread (credential store, file writes, pauses).
// Neither main-thread work nor blocking work ever blocks a worker: the body co_awaits it.
#pragma once

#include "fw/backend.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace fw {

using Task = asio::awaitable<void>;

// The value of work run elsewhere: void work gives `Done`.
struct Done {};
template <typename F>
using WorkResult =
    std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, Done, std::invoke_result_t<F&>>;

// Runs `f`; false when it throws, whatever it throws. An exception let out of a job of a pool (or of
// the main loop) would end the process; work that fails so is answered as dropped work is.
template <typename F> bool ran_without_throwing(F&& f) noexcept {
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        return false;
    }
}

// The completion of an answer awaited from the main thread: resumes the body once, with the value or,
// when the last copy of the answer goes unused, with none.
template <typename R, typename Handler> class PendingAnswer {
public:
    PendingAnswer(Handler handler, asio::any_io_executor executor)
        : handler_(std::move(handler)), executor_(std::move(executor)) {}
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    ~PendingAnswer() { finish(std::nullopt); }

    void finish(std::optional<R> value) {
        std::optional<Handler> handler;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (handler_) {
                handler.emplace(std::move(*handler_));
                handler_.reset();
            }
        }
        if (handler) {
            // Also from the destructor: a resumption that cannot be posted (no memory) drops the body.
            (void)ran_without_throwing([&] {
                asio::post(executor_, [h = std::move(*handler), value = std::move(value)]() mutable {
                    std::move(h)(std::move(value));
                });
            });
        }
    }

private:
    std::mutex mutex_;
    std::optional<Handler> handler_;
    asio::any_io_executor executor_;
};

// Runs `start(done)` at once, for an operation that reports its end through a callback, and resumes
// the body where it runs with the first value handed to `done`, from whichever thread calls it.
template <typename R, typename F> asio::awaitable<R> await_completion(F start) {
    auto executor = co_await asio::this_coro::executor;
    auto initiate = [executor, start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        struct Waiting {
            std::optional<Handler> handler;
            std::atomic<bool> finished{false};
        };
        auto waiting = std::make_shared<Waiting>();
        waiting->handler.emplace(std::move(handler));
        start(std::function<void(R)>([waiting, executor](R value) {
            if (waiting->finished.exchange(true)) {
                return;
            }
            (void)ran_without_throwing([&] {
                asio::post(executor, [waiting, value = std::move(value)]() mutable {
                    auto h = std::move(*waiting->handler);
                    waiting->handler.reset();
                    std::move(h)(std::move(value));
                });
            });
        }));
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(std::move(initiate),
                                                                                    asio::use_awaitable);
}

class Runtime {
public:
    // `program` starts the log line of a body that fails with an exception.
    Runtime(unsigned workers, unsigned blocking_threads, std::string program);
    ~Runtime();

    // Runs `task` on the worker pool. What the body throws ends it with a log line; the process goes
    // on, and an invocation it held answers with an error when released.
    void spawn(Task task) noexcept;
    // Runs `job` on the blocking pool with no body to resume: what it throws is logged.
    void post_blocking(std::function<void()> job);
    void shutdown();

    template <typename F> asio::awaitable<std::optional<WorkResult<F>>> run_on_main(Backend& backend, F f) {
        auto poster = [&backend](std::function<void()> job) { return backend.post(std::move(job)); };
        co_return co_await run_elsewhere<F>(poster, std::move(f));
    }

    // Runs `start(done)` on the main thread, for work that finishes later (an asynchronous launch,
    // say); resumes with the first value handed to `done`, or none when the loop is gone or `start`
    // throws.
    template <typename R, typename F>
    asio::awaitable<std::optional<R>> complete_on_main(Backend& backend, F start) {
        auto post_start = [&backend,
                           start = std::move(start)](std::function<void(std::optional<R>)> done) mutable {
            bool posted = backend.post([start = std::move(start), done]() mutable {
                if (!ran_without_throwing([&] {
                        start(std::function<void(R)>([done](R value) { done(std::move(value)); }));
                    })) {
                    (void)ran_without_throwing([&] { done(std::nullopt); });
                }
            });
            if (!posted) {
                done(std::nullopt);
            }
        };
        co_return co_await await_completion<std::optional<R>>(std::move(post_start));
    }

    template <typename F> asio::awaitable<std::optional<WorkResult<F>>> run_blocking(F f) {
        auto poster = [this](std::function<void()> job) {
            asio::post(blocking_, std::move(job));
            return true;
        };
        co_return co_await run_elsewhere<F>(poster, std::move(f));
    }

    // Runs `start(answer)` on the main thread, where an operation that ends later (a dialog) calls
    // `answer` once with its value; the awaiting body resumes then and no thread waits meanwhile.
    // None when the loop is gone, `start` throws, or `answer` is dropped without being called.
    template <typename R, typename F>
    asio::awaitable<std::optional<R>> await_main_answer(Backend& backend, F start) {
        auto executor = co_await asio::this_coro::executor;
        auto initiate = [&backend, executor, start = std::move(start)](auto handler) mutable {
            using Handler = decltype(handler);
            auto pending = std::make_shared<PendingAnswer<R, Handler>>(std::move(handler), executor);
            auto answer = [pending](R value) { pending->finish(std::move(value)); };
            // Dropped unposted, the job lets go of the last `answer` and the body resumes with none.
            (void)backend.post([start = std::move(start), answer = std::move(answer)]() mutable {
                (void)ran_without_throwing([&] { start(std::move(answer)); });
            });
        };
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(
            std::move(initiate), asio::use_awaitable);
    }

    asio::thread_pool& workers() { return workers_; }
    asio::thread_pool& blocking_pool() { return blocking_; }

private:
    // A line on stderr for work that ended with `e`.
    void report_failure(const char* what, const std::exception_ptr& e) const noexcept;

    template <typename F, typename Poster>
    asio::awaitable<std::optional<WorkResult<F>>> run_elsewhere(Poster poster, F f) {
        using R = WorkResult<F>;
        auto executor = co_await asio::this_coro::executor;
        auto initiate = [poster, executor, f = std::move(f)](auto handler) mutable {
            using Handler = decltype(handler);
            auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
            auto finish = [shared, executor](std::optional<R> value) {
                asio::post(executor, [shared, value = std::move(value)]() mutable {
                    if (*shared) {
                        auto h = std::move(**shared);
                        shared->reset();
                        std::move(h)(std::move(value));
                    }
                });
            };
            auto job = std::make_shared<F>(std::move(f));
            bool posted = poster([job, finish]() {
                std::optional<R> value;
                (void)ran_without_throwing([&] {
                    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                        (*job)();
                        value.emplace();
                    } else {
                        value.emplace((*job)());
                    }
                });
                (void)ran_without_throwing([&] { finish(std::move(value)); });
            });
            if (!posted) {
                finish(std::nullopt);
            }
        };
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(
            std::move(initiate), asio::use_awaitable);
    }

    std::string program_;
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

} // namespace fw
