/*
 * Exercises the coroutine runtime. spawn starts a Task body, and each co_await hands work to the
 * SimBackend's main thread, to the blocking pool, or to a callback. The body then resumes with an
 * optional-like result, which is empty when the work threw or could not be posted. Because the
 * bodies run on the runtime's threads, every test passes its results out through a std::promise
 * and waits on the future. The last test checks that a throw ends only the work that threw, and
 * that the same pools keep running later work.
 */
#include "fw/runtime.hpp"
#include "fw/sim_backend.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(Runtime, MainAndBlockingWorkResumeTheBodyWithTheirValues) {
    fw::SimBackend sim;
    fw::Runtime runtime(2, 2, "demo");
    std::promise<std::tuple<bool, int, bool, bool>> seen;
    runtime.spawn([&]() -> fw::Task {
        // The lambda runs on the simulated main thread, so on_main_thread() is true inside it.
        // value_or reads the optional result.
        auto on_main = co_await runtime.run_on_main(sim, [&] { return sim.on_main_thread(); });
        auto blocking = co_await runtime.run_blocking([] { return 21 * 2; });
        // A throwing job does not reach the coroutine as an exception. The body resumes with an
        // empty result instead.
        auto thrown = co_await runtime.run_blocking([]() -> int { throw std::runtime_error("x"); });
        // Work that returns nothing still gives a result, and has_value shows that it finished.
        auto done = co_await runtime.run_blocking([] {});
        seen.set_value(
            {on_main.value_or(false), blocking.value_or(0), !thrown.has_value(), done.has_value()});
    }());
    auto [main_thread, value, thrown_gives_none, void_work_done] = seen.get_future().get();
    EXPECT_TRUE(main_thread);
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(thrown_gives_none);
    EXPECT_TRUE(void_work_done);
}

TEST(Runtime, MainWorkThatCannotBePostedGivesNone) {
    fw::SimBackend sim;
    // With posting made to fail, run_on_main cannot hand the work over. It must still resume the
    // body, or the future below would never be ready.
    sim.fail("post");
    fw::Runtime runtime(1, 1, "demo");
    std::promise<bool> none;
    runtime.spawn([&]() -> fw::Task {
        auto result = co_await runtime.run_on_main(sim, [] { return 1; });
        none.set_value(!result.has_value());
    }());
    EXPECT_TRUE(none.get_future().get());
}

TEST(Runtime, ACallbackCompletionResumesTheBodyWhereItRanWithTheFirstValue) {
    fw::Runtime runtime(1, 1, "demo");
    std::thread completer;
    std::promise<std::tuple<int, bool, bool>> seen;
    runtime.spawn([&]() -> fw::Task {
        const auto worker = std::this_thread::get_id();
        // start gets the completion callback and calls it from a thread of its own. completer
        // keeps that thread so it can be joined after the body ends.
        auto start = [&completer](std::function<void(int)> done) {
            completer = std::thread([done] {
                done(7);
                done(8); // ignored
            });
        };
        // The first value passed to done, 7, is the result, and the later 8 is dropped. The checks
        // below show the body resumes on its worker, not on the completer thread.
        const int value = co_await fw::await_completion<int>(std::move(start));
        const bool same_worker = std::this_thread::get_id() == worker;
        const bool not_completer = std::this_thread::get_id() != completer.get_id();
        seen.set_value({value, same_worker, not_completer});
    }());
    auto [value, same_worker, not_completer] = seen.get_future().get();
    // The join comes after get because completer is only assigned inside the body.
    completer.join();
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(same_worker);
    EXPECT_TRUE(not_completer);
}

// What a job may throw: a standard error, a failed allocation, and what is no std::exception at all.
const std::vector<std::pair<std::string, std::function<void()>>> throwers = {
    {"runtime_error", [] { throw std::runtime_error("failed"); }},
    {"bad_alloc", [] { throw std::bad_alloc(); }},
    {"int", [] { throw 7; }},
};

// Whether each kind of work handed elsewhere gave the body none when it threw.
fw::Task await_throwing_work(fw::Runtime& runtime, fw::Backend& main, std::function<void()> thrower,
                             std::promise<std::array<bool, 4>>& seen) {
    auto blocking = co_await runtime.run_blocking([thrower] {
        thrower();
        return 1;
    });
    auto on_main = co_await runtime.run_on_main(main, [thrower] {
        thrower();
        return 1;
    });
    // These two callbacks take an argument the test ignores. Throwing inside them must also give
    // none.
    auto completed = co_await runtime.complete_on_main<int>(main, [thrower](const auto&) { thrower(); });
    auto answered = co_await runtime.await_main_answer<int>(main, [thrower](auto) { thrower(); });
    seen.set_value({!blocking, !on_main, !completed, !answered});
}

TEST(Runtime, WorkThatThrowsResumesTheBodyWithNone) {
    fw::SimBackend sim;
    fw::Runtime runtime(2, 2, "demo");
    for (const auto& [name, thrower] : throwers) {
        std::promise<std::array<bool, 4>> seen;
        runtime.spawn(await_throwing_work(runtime, sim, thrower, seen));
        // All four flags must be true for every thrower, including the int that is no
        // std::exception.
        EXPECT_EQ(seen.get_future().get(), (std::array<bool, 4>{true, true, true, true})) << name;
    }
}

fw::Task throwing_body(std::function<void()> thrower) {
    thrower();
    co_return;
}

fw::Task answering_body(std::promise<void>& ran) {
    ran.set_value();
    co_return;
}

TEST(Runtime, ABodyOrBlockingJobThatThrowsEndsAloneAndTheRuntimeGoesOn) {
    fw::Runtime runtime(1, 1, "demo");
    for (const auto& [name, thrower] : throwers) {
        // On a runtime with one thread per pool, the fresh body and job that follow can only run
        // if the throws ended just their own work.
        runtime.spawn(throwing_body(thrower));
        runtime.post_blocking(thrower);
        std::promise<void> body_ran;
        runtime.spawn(answering_body(body_ran));
        std::promise<void> job_ran;
        runtime.post_blocking([&job_ran] { job_ran.set_value(); });
        // The same single thread of each pool runs the next work.
        EXPECT_EQ(body_ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << name;
        // The timeout makes a stalled pool fail the test instead of hanging it.
        EXPECT_EQ(job_ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    }
}

} // namespace
