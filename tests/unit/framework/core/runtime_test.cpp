#include "fw/runtime.hpp"
#include "fw/sim_backend.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace {

TEST(Runtime, MainAndBlockingWorkResumeTheBodyWithTheirValues) {
    fw::SimBackend sim;
    fw::Runtime runtime(2, 2, "demo");
    std::promise<std::tuple<bool, int, bool, bool>> seen;
    runtime.spawn([&]() -> fw::Task {
        auto on_main = co_await runtime.run_on_main(sim, [&] { return sim.on_main_thread(); });
        auto blocking = co_await runtime.run_blocking([] { return 21 * 2; });
        auto thrown = co_await runtime.run_blocking([]() -> int { throw std::runtime_error("x"); });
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
    sim.fail("post");
    fw::Runtime runtime(1, 1, "demo");
    std::promise<bool> none;
    runtime.spawn([&]() -> fw::Task {
        auto result = co_await runtime.run_on_main(sim, [] { return 1; });
        none.set_value(!result.has_value());
    }());
    EXPECT_TRUE(none.get_future().get());
}

} // namespace
