/*
 * Runs coroutine tasks on a worker pool and blocking jobs on a separate asio pool. An exception
 * that escapes either is printed to stderr with the program name as prefix instead of propagating.
 * shutdown stops both pools and then joins them; the destructor calls it as well.
 */
#include "fw/runtime.hpp"

#include <cstdio>

namespace fw {

Runtime::Runtime(unsigned workers, unsigned blocking_threads, std::string program)
    : program_(std::move(program)), workers_(workers), blocking_(blocking_threads) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(Task task) noexcept {
    try {
        // The completion handler gets a null exception_ptr when the task finishes normally, so
        // only failures are reported.
        asio::co_spawn(workers_, std::move(task), [this](std::exception_ptr e) {
            if (e) {
                report_failure("task", e);
            }
        });
    } catch (...) {
        // Not started (no memory): the body's frame is gone with `task`, and what it held with it.
        report_failure("task not started", std::current_exception());
    }
}

void Runtime::post_blocking(std::function<void()> job) {
    asio::post(blocking_, [this, job = std::move(job)]() {
        try {
            job();
        } catch (...) {
            report_failure("blocking job", std::current_exception());
        }
    });
}

// Rethrowing recovers the message of a standard exception; any other exception is reported without
// one.
void Runtime::report_failure(const char* what, const std::exception_ptr& e) const noexcept {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "%s: %s failed: %s\n", program_.c_str(), what, ex.what());
    } catch (...) {
        std::fprintf(stderr, "%s: %s failed\n", program_.c_str(), what);
    }
}

void Runtime::shutdown() {
    // Both pools are stopped before either join, so neither keeps taking queued work while the
    // other is waited on.
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
}

} // namespace fw
