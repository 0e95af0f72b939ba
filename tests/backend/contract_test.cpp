// The cases of the backend contract, the same for every backend.
#include "contract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace contract {

namespace {

using namespace std::chrono_literals;

// Lowercases a copy byte by byte; each char goes through unsigned char because std::tolower is
// undefined for negative values other than EOF, which bytes above 127 would be where char is
// signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Header names match case-insensitively, so asking for "Content-Type" finds a header sent as
// "content-type". The first match wins, and std::nullopt means the response has no such header.
std::optional<std::string> header(const fw::SchemeResponse& response, const std::string& name) {
    for (const auto& [n, value] : response.headers) {
        if (lower(n) == lower(name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Every case shares the one harness and backend that harness() returns, so what one case leaves
// behind would reach the next. SetUp clears the recorder, and TearDown destroys the windows this
// case built.
class BackendContract : public ::testing::Test {
protected:
    Harness& h = harness();
    fw::Backend& be = h.backend();
    Recorder& rec = h.recorder();
    // Labels of the windows that build() created in this case, added only after creation
    // succeeded.
    std::vector<std::string> built;

    void SetUp() override { rec.reset(); }

    // be.url doubles as the existence test here: a window the case already destroyed or closed is
    // skipped, so destroy is only asked of windows that still exist.
    void TearDown() override {
        rec.reset();
        for (const auto& label : built) {
            h.on_main([&] {
                if (be.url(label)) {
                    (void)be.destroy(label);
                }
            });
        }
    }

    // The relative url "index.html" is resolved by the backend under its embedded origin, as the
    // first-page case checks. The bridge world script is what carries page_post messages to the
    // message handler.
    static fw::WindowSpec spec(const std::string& label, double width = 800, double height = 600) {
        fw::WindowSpec s;
        s.label = label;
        s.url = "index.html";
        s.title = "contract " + label;
        s.width = width;
        s.height = height;
        s.bridge_world_script = page_script; // where the message handler is
        return s;
    }

    // Builds the window and waits for its page.
    void build(const fw::WindowSpec& s) {
        fw::Status made;
        // on_main returns only once the lambda has run, so made holds the backend's answer when it
        // is read below.
        h.on_main([&] { made = be.create_window(s); });
        ASSERT_TRUE(made) << made.error();
        built.push_back(s.label);
        // Cases start acting on the window only after its page has loaded.
        ASSERT_TRUE(h.wait_loaded(s.label));
    }

    // be.url is empty for a label with no window, as the unknown-window case checks for "nope".
    bool exists(const std::string& label) {
        bool there = false;
        h.on_main([&] { there = static_cast<bool>(be.url(label)); });
        return there;
    }

    std::string url(const std::string& label) {
        std::string out;
        h.on_main([&] {
            auto u = be.url(label);
            out = u ? *u : "<none>";
        });
        return out;
    }
};

// Each operation on an unknown label answers false, and a second window under an existing label is
// refused while the first one survives.
TEST_F(BackendContract, OperationsOnAnUnknownWindowAndASecondWindowOfALabelAreRefused) {
    build(spec("a"));
    h.on_main([&] {
        EXPECT_FALSE(be.show("nope"));
        EXPECT_FALSE(be.hide("nope"));
        EXPECT_FALSE(be.focus("nope"));
        EXPECT_FALSE(be.request_close("nope"));
        EXPECT_FALSE(be.destroy("nope"));
        EXPECT_FALSE(be.url("nope"));
        EXPECT_FALSE(be.evaluate("nope", "1"));
        EXPECT_FALSE(be.reload("nope"));
        EXPECT_FALSE(be.is_fullscreen("nope"));
        EXPECT_FALSE(be.create_window(spec("a")));
    });
    EXPECT_TRUE(exists("a"));
}

// The first load is reported to on_navigation with its full address, like any later navigation.
TEST_F(BackendContract, TheFirstPageIsAddressedAndDecidedLikeAnyNavigation) {
    build(spec("a"));
    EXPECT_EQ(url("a"), "nuvek://app/index.html");
    EXPECT_TRUE(rec.saw("navigation:a:nuvek://app/index.html"));
}

// The destroyed event is already recorded inside the same main-thread call that destroyed the
// window, and the close handler is never asked.
TEST_F(BackendContract, DestroyIsReportedBeforeItReturnsWithoutACloseRequest) {
    build(spec("a"));
    h.on_main([&] {
        ASSERT_TRUE(be.destroy("a"));
        EXPECT_TRUE(rec.saw("destroyed:a"));
        EXPECT_FALSE(be.url("a"));
    });
    EXPECT_FALSE(rec.saw("close_requested:a"));
}

// With a handler that returns true, one close request is recorded and the window stays. With the
// handler removed, the close goes ahead later, hence wait_for.
TEST_F(BackendContract, APreventedCloseKeepsTheWindow) {
    build(spec("a"));
    rec.close_handler = [](const std::string&) { return true; };
    h.user_close("a");
    EXPECT_EQ(rec.count("close_requested:a"), 1u);
    EXPECT_FALSE(rec.saw("destroyed:a"));
    EXPECT_TRUE(exists("a"));
    rec.close_handler = nullptr;
    h.user_close("a");
    EXPECT_TRUE(h.wait_for([&] { return rec.saw("destroyed:a"); }));
    EXPECT_FALSE(exists("a"));
}

// A close asked inside the close handler is not handled re-entrantly: the count is still 1 there.
// The queued request asks the handler a second time, and that call returns false, so the window is
// destroyed after two requests.
TEST_F(BackendContract, ACloseAskedForInsideTheCloseHandlerIsQueuedAndGoesAhead) {
    build(spec("a"));
    bool asked_inside = false;
    rec.close_handler = [&](const std::string& label) {
        if (asked_inside) {
            return false; // the queued close goes ahead
        }
        asked_inside = true;
        EXPECT_TRUE(be.request_close(label));
        EXPECT_EQ(rec.count("close_requested:" + label), 1u); // not re-entered
        return true;
    };
    h.user_close("a");
    EXPECT_TRUE(asked_inside);
    ASSERT_TRUE(h.wait_for([&] { return rec.saw("destroyed:a"); }));
    EXPECT_EQ(rec.count("close_requested:a"), 2u);
}

// request_close returns before the handler is asked; the question comes later, exactly once.
TEST_F(BackendContract, RequestCloseAsksTheHandlerLater) {
    build(spec("a"));
    h.on_main([&] {
        ASSERT_TRUE(be.request_close("a"));
        EXPECT_FALSE(rec.saw("close_requested:a"));
    });
    ASSERT_TRUE(h.wait_for([&] { return rec.saw("destroyed:a"); }));
    EXPECT_EQ(rec.count("close_requested:a"), 1u);
}

TEST_F(BackendContract, NavigationDecisionsReachTheHandlerWithTheUrl) {
    build(spec("a"));
    rec.navigation_handler = [](const std::string&, const std::string& url) {
        return url.rfind("nuvek://app/", 0) == 0;
    };
    // The first page's document is reported as it replaces the empty one.
    ASSERT_TRUE(h.wait_for([&] { return rec.count("document:a") >= 1; }));
    // The document count before the navigations lets the case check that the refused one adds no
    // document and the allowed one adds exactly one.
    const std::size_t shown = rec.count("document:a");
    h.page_navigate("a", "https://refused.invalid/page?q=1");
    ASSERT_TRUE(h.wait_for([&] { return rec.saw("navigation:a:https://refused.invalid/page?q=1"); }));
    EXPECT_EQ(url("a"), "nuvek://app/index.html");
    EXPECT_EQ(rec.count("document:a"), shown); // a refused navigation replaces nothing

    h.page_navigate("a", "nuvek://app/second.html");
    ASSERT_TRUE(h.wait_for([&] { return rec.saw("navigation:a:nuvek://app/second.html"); }));
    EXPECT_TRUE(h.wait_for([&] { return url("a") == "nuvek://app/second.html"; }));
    EXPECT_TRUE(h.wait_for([&] { return rec.count("document:a") == shown + 1; }));
}

// A request for a new window reaches only on_new_window; it is not reported as a navigation and
// leaves the page where it was.
TEST_F(BackendContract, ANewWindowDecisionReachesTheHandlerAndNoWindowIsMade) {
    build(spec("a"));
    h.page_open_window("a", "https://elsewhere.invalid/x");
    ASSERT_TRUE(h.wait_for([&] { return rec.saw("new_window:a:https://elsewhere.invalid/x"); }));
    EXPECT_FALSE(rec.saw("navigation:a:https://elsewhere.invalid/x"));
    EXPECT_EQ(url("a"), "nuvek://app/index.html");
}

TEST_F(BackendContract, BridgeMessagesComeOnTheMainThreadAndRepliesMadeThereReachThePage) {
    build(spec("a"));
    h.page_post("a", "hello");
    auto reply = h.page_reply("a");
    ASSERT_TRUE(reply.has_value());
    // The "reply:" prefix is the answer the recorder's message handler is expected to give, so
    // this reply shows the handler's answer reached the page.
    EXPECT_EQ(*reply, "reply:hello");
    auto messages = rec.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "hello");
    // The second member of each recorded message is true when it came on the main thread.
    EXPECT_TRUE(messages[0].second);
}

// A served page carries its asset's own Content-Security-Policy and nosniff. A 404 keeps nosniff
// but has no policy.
TEST_F(BackendContract, TheEmbeddedSchemeServesItsHeadersAnd404) {
    build(spec("a"));
    fw::SchemeResponse page = h.page_fetch("a", "/second.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(page, "Content-Security-Policy"), rec.asset("/second.html")->content_security_policy);
    EXPECT_EQ(header(page, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page.body, rec.asset("/second.html")->bytes);

    fw::SchemeResponse missing = h.page_fetch("a", "/missing.html");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(header(missing, "X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(header(missing, "Content-Security-Policy"));
}

TEST_F(BackendContract, FocusMovesAreReportedAsUnfocusedThenFocused) {
    build(spec("a"));
    build(spec("b"));
    // Building b gives it focus; the reset then leaves only the events of the focus move in the
    // recorder.
    ASSERT_TRUE(h.wait_for([&] { return rec.saw("focused:b"); }));
    rec.reset();
    h.on_main([&] { ASSERT_TRUE(be.focus("a")); });
    ASSERT_TRUE(h.wait_for([&] { return rec.saw("focused:a"); }));
    auto events = rec.events();
    auto unfocused = std::find(events.begin(), events.end(), "unfocused:b");
    auto focused = std::find(events.begin(), events.end(), "focused:a");
    // When "unfocused:b" is missing, find returns end(), which is never before "focused:a", so the
    // check fails.
    EXPECT_TRUE(unfocused < focused);
}

// The first window is built before the menu exists, as the configured windows are.
TEST_F(BackendContract, TheWebViewHasTheWindowsSizeUnderTheMenuBar) {
    // 820x640 is above the minimums, so the page's inner size must equal it, even after the menu
    // is set. That shows the menu bar takes no height from the web view.
    fw::WindowSpec sized = spec("a", 820, 640);
    sized.min_width = 640;
    sized.min_height = 520;
    build(sized);
    fw::Menu menu;
    menu.submenus.push_back({"File", {fw::MenuEntry{fw::MenuEntry::Kind::item, "one", "One", true, {}, {}}}});
    h.on_main([&] { ASSERT_TRUE(be.set_menu(menu)); });
    // On failure this prints the measured height, or -1 when there is no size.
    EXPECT_TRUE(h.wait_for([&] { return h.inner_size("a") == std::make_pair(820, 640); }))
        << h.inner_size("a").value_or(std::make_pair(-1, -1)).second;

    // 300x200 is below the 640x520 minimums, so the window must open at the minimum size.
    fw::WindowSpec small = spec("b", 300, 200);
    small.min_width = 640;
    small.min_height = 520;
    build(small);
    EXPECT_TRUE(h.wait_for([&] { return h.inner_size("b") == std::make_pair(640, 520); }))
        << h.inner_size("b").value_or(std::make_pair(-1, -1)).second;
}

TEST_F(BackendContract, DomEventsReachThePageWithTheirDetailInMemberOrder) {
    build(spec("a"));
    h.page_listen("a", "contract:detail");
    h.page_listen("a", "contract:plain");
    // ordered_json keeps the members in the order state, message, id, so dump() gives the exact
    // text the page must report. The message holds quotes, a backslash, a closing script tag and
    // non-ASCII characters, which must reach the page unaltered.
    const nlohmann::ordered_json detail = {
        {"state", "waiting"}, {"message", "\"quoted\" \\ </script> \u00e9\u2028"}, {"id", 7}};
    h.on_main([&] {
        EXPECT_TRUE(be.dispatch_dom_event("a", "contract:detail", detail, {}));
        // A dispatch without a detail is heard as a plain Event, so its expected detail is
        // std::nullopt.
        EXPECT_TRUE(be.dispatch_dom_event("a", "contract:plain", std::nullopt, {}));
        EXPECT_FALSE(be.dispatch_dom_event("nope", "contract:plain", std::nullopt, {}));
    });
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"contract:detail", detail.dump()}, {"contract:plain", std::nullopt}};
    EXPECT_TRUE(h.wait_for([&] { return h.heard("a") == expected; }));
}

// The engine reports a dispatch's end later, on the main thread, and only once the page has the
// event (queued: its listeners run as a task of the page's own); a dispatch that could not be handed
// over reports nothing.
TEST_F(BackendContract, ADomEventsDeliveryIsReportedOnceThePageHasIt) {
    build(spec("a"));
    h.page_listen("a", "contract:delivered");
    // Only main-thread callbacks touch reports, so it needs no lock.
    std::vector<std::string> reports; // main thread only
    // report("event") makes a callback that records "event:ran" or "event:lost", depending on its
    // argument.
    auto report = [&](const std::string& what) {
        return [&reports, what](bool ran) { reports.push_back(what + (ran ? ":ran" : ":lost")); };
    };
    h.on_main([&] {
        EXPECT_TRUE(be.dispatch_dom_event("a", "contract:delivered", nlohmann::ordered_json{{"id", 1}},
                                          report("event")));
        EXPECT_TRUE(be.evaluate_then("a", "window.contractScript = 1;", report("script")));
        EXPECT_FALSE(be.dispatch_dom_event("nope", "contract:delivered", std::nullopt, report("nope")));
        EXPECT_FALSE(be.evaluate_then("nope", "1", report("nope")));
        // Nothing may be reported within the same main-thread task: completions come later.
        EXPECT_TRUE(reports.empty()) << "reported before the page ran it";
    });
    // Exactly two reports are expected: the calls refused for "nope" must never report.
    ASSERT_TRUE(h.wait_for([&] { return reports.size() == 2; }));
    h.on_main([&] { EXPECT_EQ(reports, (std::vector<std::string>{"event:ran", "script:ran"})); });
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"contract:delivered", R"({"id":1})"}};
    EXPECT_TRUE(h.wait_for([&] { return h.heard("a") == expected; }));
}

// While the web process runs no scripts, what is handed to the page waits, and nothing is reported;
// the end of the web process or of the window loses it, and each loss is reported once (in no
// particular order: the engine drops its waiting callbacks all together).
TEST_F(BackendContract, WhatWaitsForABusyPageIsReportedLostWhenItsProcessOrWindowEnds) {
    // Two ways of losing waiting work, each run in a window labelled after its case so the runs do
    // not collide.
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> ends = {
        {"process-end", [&](const std::string& label) { h.end_web_process(label); }},
        {"window-end", [&](const std::string& label) { h.on_main([&] { EXPECT_TRUE(be.destroy(label)); }); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        const std::string label = name;
        build(spec(label));
        // The page now runs no scripts, so the script and the event below stay waiting.
        h.stop_page_scripts(label);
        // Main thread only; shared, since a report that comes late must not outlive it.
        auto reports = std::make_shared<std::vector<std::string>>();
        auto report = [reports](const std::string& what) {
            return [reports, what](bool ran) { reports->push_back(what + (ran ? ":ran" : ":lost")); };
        };
        h.on_main([&] {
            EXPECT_TRUE(be.evaluate_then(label, "window.contractLate = 1;", report("script")));
            EXPECT_TRUE(be.dispatch_dom_event(label, "contract:late", std::nullopt, report("event")));
        });
        // Long enough for a report that should not come to show; the page stays busy far longer.
        EXPECT_FALSE(h.wait_for([&] { return !reports->empty(); }, 500ms)) << reports->front();
        end(label);
        EXPECT_TRUE(h.wait_for([&] { return reports->size() >= 2; }));
        h.on_main([&] {
            // Losses come in no set order, so they are sorted first: "script:lost" then
            // "event:lost" becomes event first.
            std::sort(reports->begin(), reports->end());
            EXPECT_EQ(*reports, (std::vector<std::string>{"event:lost", "script:lost"}));
        });
    }
}

// The framework judges a page's messages by the document shown when they come: a new document's
// first message must come after its replacement of the old one is reported, on a reload and on a
// navigation alike.
TEST_F(BackendContract, ANewDocumentsFirstMessageComesAfterItsReplacementIsReported) {
    build(spec("a"));
    // The message is posted by every later document, so both the reload and the navigation produce
    // "started".
    h.post_at_document_start("a", "started");
    struct Case {
        const char* name;
        std::function<void()> replace;
    };
    const Case cases[] = {
        {"reload", [&] { h.on_main([&] { ASSERT_TRUE(be.reload("a")); }); }},
        {"navigation", [&] { h.page_navigate("a", "nuvek://app/index.html?again"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These counts mark where this case's events and messages begin, so earlier documents
        // cannot satisfy the checks.
        const std::size_t seen = rec.events().size();
        const std::size_t posted = rec.messages().size();
        c.replace();
        ASSERT_TRUE(h.wait_for([&] { return rec.messages().size() > posted; }));
        const auto all = rec.events();
        const std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        const auto replaced = std::find(events.begin(), events.end(), "document:a");
        const auto message = std::find(events.begin(), events.end(), "message:a");
        ASSERT_NE(replaced, events.end()) << ::testing::PrintToString(events);
        // The replacement must be recorded at an earlier position than the first message of the
        // new document.
        EXPECT_LT(replaced - events.begin(), message - events.begin()) << ::testing::PrintToString(events);
        const auto messages = rec.messages();
        // messages[posted] is the first message after the replacement; it must be the
        // document-start post, delivered on the main thread.
        EXPECT_EQ(messages[posted].first, "started");
        EXPECT_TRUE(messages[posted].second) << "on the main thread";
    }
}

// An ended web process is reported with reason terminated_by_api while the window stays. A reload
// then brings back a page whose bridge answers again.
TEST_F(BackendContract, AnEndedWebProcessIsReportedWithItsReasonAndAReloadBringsThePageBack) {
    build(spec("a"));
    h.end_web_process("a");
    ASSERT_TRUE(h.wait_for([&] { return rec.saw("process_failed:a:" + std::to_string(terminated_by_api)); }));
    EXPECT_TRUE(exists("a"));

    h.on_main([&] { ASSERT_TRUE(be.reload("a")); });
    ASSERT_TRUE(h.wait_loaded("a"));
    h.page_post("a", "again");
    EXPECT_EQ(h.page_reply("a"), "reply:again");
}

} // namespace

} // namespace contract
