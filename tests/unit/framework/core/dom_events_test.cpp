// DOM events and work handed to the main thread, on the simulated backend: from the main thread
// they happen at once and report their outcome; from elsewhere they are posted, and a window that
// is gone by then drops them.
#include "controls_context.hpp"
#include "demo_identity.hpp"

#include "fw/app.hpp"
#include "fw/sim_backend.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using DomEvent = fw::SimBackend::DomEvent;

struct DomEventFixture : ::testing::Test {
    fw::SimBackend* sim = nullptr;
    std::optional<fw::App> app;

    void SetUp() override {
        auto backend = std::make_unique<fw::SimBackend>();
        sim = backend.get();
        fw::Builder builder(std::move(backend), fw_test::demo_identity());
        auto built = builder.build(fw::testing::controls_context());
        ASSERT_TRUE(built && built->has_value());
        app = **built;
        app->backend().run();
    }

    // Runs `f` on a thread that is not the main thread and waits for it.
    template <typename F> auto off_main(F f) {
        decltype(f()) result;
        std::thread([&] { result = f(); }).join();
        return result;
    }
};

TEST_F(DomEventFixture, OnTheMainThreadTheEventIsDispatchedAtOnceAndItsOutcomeReported) {
    const nlohmann::ordered_json detail = {{"state", "waiting"}, {"message", "m"}};
    sim->run_sync([&] {
        EXPECT_TRUE(app->dispatch_dom_event("controls", "nuvek:desktop-auth", detail));
        EXPECT_EQ(sim->dom_events("controls").size(), 1u); // before the call returned
        EXPECT_TRUE(app->dispatch_dom_event("controls", "plain"));
        EXPECT_FALSE(app->dispatch_dom_event("nope", "plain"));
        sim->fail("evaluate", "controls");
        EXPECT_FALSE(app->dispatch_dom_event("controls", "plain"));
    });
    EXPECT_EQ(sim->dom_events("controls"),
              (std::vector<DomEvent>{{"nuvek:desktop-auth", detail}, {"plain", std::nullopt}}));
    EXPECT_TRUE(sim->evaluated("controls").empty()) << "recorded as events, not as scripts";
}

TEST_F(DomEventFixture, FromAnotherThreadTheEventIsPostedAndDroppedForAWindowGoneByThen) {
    EXPECT_TRUE(off_main([&] { return app->dispatch_dom_event("controls", "later", 1).ok(); }));
    EXPECT_TRUE(off_main([&] { return app->dispatch_dom_event("nope", "later").ok(); }));
    sim->drain();
    EXPECT_EQ(sim->dom_events("controls"), (std::vector<DomEvent>{{"later", 1}}));

    sim->fail("post");
    auto refused = off_main([&] { return app->dispatch_dom_event("controls", "lost"); });
    EXPECT_EQ(refused.error(), "the event loop is gone");
}

TEST_F(DomEventFixture, PostToMainRunsInlineThereAndPostsFromElsewhere) {
    std::vector<std::string> order;
    sim->run_sync([&] {
        EXPECT_TRUE(app->post_to_main([&] { order.push_back("inline"); }));
        order.push_back("after");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"inline", "after"}));

    std::thread::id ran_on;
    EXPECT_TRUE(off_main([&] { return app->post_to_main([&] { ran_on = std::this_thread::get_id(); }); }));
    sim->drain();
    sim->run_sync([&] { EXPECT_EQ(ran_on, std::this_thread::get_id()); });

    sim->fail("post");
    bool ran = false;
    EXPECT_FALSE(off_main([&] { return app->post_to_main([&] { ran = true; }); }));
    sim->drain();
    EXPECT_FALSE(ran);
}

} // namespace
