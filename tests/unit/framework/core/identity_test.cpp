// The framework presents the application only under the names it is given: the pages' scheme, the
// "is this page the app's own" test, the bridge's scripts and the delivery of page events.
#include "demo_identity.hpp"

#include "fw/app.hpp"
#include "fw/bridge_scripts.hpp"
#include "fw/sim_backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

TEST(AppIdentity, OnlyAddressesUnderTheSchemesAppHostAreTheAppsPages) {
    const fw::AppIdentity names = fw_test::demo_identity();
    EXPECT_EQ(names.page_url("index.html"), "demo://app/index.html");
    const std::pair<const char*, bool> cases[] = {
        {"demo://app/index.html", true},
        {"demo://app/", true},
        {"demo://app", false},
        {"demo://app.example/index.html", false},
        {"demo://user@app/index.html", false},
        {"demo://other/index.html", false},
        {"https://app/index.html", false},
        {"nuvek://app/index.html", false},
        {"xdemo://app/index.html", false},
        {"", false},
    };
    for (const auto& [url, own] : cases) {
        EXPECT_EQ(names.is_app_page(url), own) << url;
    }
}

TEST(AppIdentity, TheBridgeScriptsCarryTheGivenNamesAndNoPlaceholder) {
    const fw::AppIdentity names = fw_test::demo_identity();
    const std::string glue = fw::bridge_glue_script(names);
    const std::string world = fw::bridge_world_script(names, "00112233445566778899aabbccddeeff");
    // Each name is searched together with its quotes, so it must appear in the script as a whole
    // string literal, not as part of a longer word.
    for (const char* name : {"\"__DEMO__\"", "\"__DEMO_DELIVER__\"", "\"demo-world\""}) {
        EXPECT_NE(glue.find(name), std::string::npos) << name;
    }
    for (const char* name : {"\"00112233445566778899aabbccddeeff\"", "\"demoHandler\"", "\"demo-world\""}) {
        EXPECT_NE(world.find(name), std::string::npos) << name;
    }
    // The test treats a quote followed by "@" as a placeholder that was never filled in, and
    // neither script may keep one.
    EXPECT_EQ(glue.find("\"@"), std::string::npos);
    EXPECT_EQ(world.find("\"@"), std::string::npos);
    // The call is guarded by the global's own existence, and the number and the JSON text go in
    // unchanged as its two arguments.
    EXPECT_EQ(fw::page_delivery_script(names, 7, R"({"a":1})"),
              R"(window.__DEMO_DELIVER__&&window.__DEMO_DELIVER__(7,{"a":1});)");
}

TEST(AppIdentity, WindowsOpenUnderTheSchemeAndEventsReachTheNamedGlobal) {
    // mkdtemp replaces the XXXXXX in the string in place. The directory is removed on the last
    // line, which a failed ASSERT skips.
    std::string home = (std::filesystem::temp_directory_path() / "fw-identity-XXXXXX").string();
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    auto backend = std::make_unique<fw::SimBackend>();
    // The pointer is taken before the move because the unique_ptr is empty afterwards, and the
    // test still needs the simulated windows and deliveries.
    fw::SimBackend* sim = backend.get();
    fw::Builder builder(std::move(backend), fw_test::demo_identity());
    fw::Context context;
    context.config.identifier = "org.example.demo";
    fw::WindowSpec main;
    main.label = "main";
    main.url = "index.html";
    context.config.windows.push_back(main);
    auto built = builder.build(std::move(context));
    // Both the outer result and the value inside it must be present before the double dereference
    // below.
    ASSERT_TRUE(built && built->has_value());
    fw::App app = **built;
    app.backend().run();
    auto window = sim->window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->url, "demo://app/index.html");
    EXPECT_NE(window->spec.initialization_script.find("\"__DEMO__\""), std::string::npos);
    // The channel that listen returns is the one the delivered event must carry. Delivery is
    // checked only after drain.
    const std::uint64_t channel = app.listen("main", "demo:ping");
    ASSERT_TRUE(app.emit_to("main", "demo:ping", {{"n", 1}}));
    sim->drain();
    ASSERT_EQ(sim->delivered("main").size(), 1u);
    EXPECT_EQ(sim->delivered("main")[0].first, channel);
    EXPECT_EQ(sim->delivered("main")[0].second, (nlohmann::json{{"n", 1}}));
    std::filesystem::remove_all(home);
}

} // namespace
