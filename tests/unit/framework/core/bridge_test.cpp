// The bridge on the simulated backend: every malformed, unkeyed or unpermitted call gets the
// bridge's own error and never reaches the command handler; every handled call answers once.
#include "controls_context.hpp"
#include "demo_identity.hpp"

#include "fw/app.hpp"
#include "fw/sim_backend.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct BridgeFixture : ::testing::Test {
    fw::SimBackend* sim = nullptr;
    std::optional<fw::App> app;
    std::string key;
    std::atomic<int> handler_calls{0};

    void SetUp() override {
        auto backend = std::make_unique<fw::SimBackend>();
        sim = backend.get();
        fw::Builder builder(std::move(backend), fw_test::demo_identity());
        key = builder.bridge_key();
        builder.invoke_handler([this](fw::Invocation& call) {
            ++handler_calls;
            if (call.command() == "echo") {
                auto text = call.string_arg("text");
                if (!text) {
                    call.reject(text.error());
                } else {
                    call.resolve(*text);
                }
                return true;
            }
            if (call.command() == "ordered") {
                nlohmann::ordered_json value;
                value["zeta"] = 1;
                value["alpha"] = 2;
                call.resolve(value);
                return true;
            }
            if (call.command() == "args") {
                call.resolve(call.args());
                return true;
            }
            if (call.command() == "silent") {
                return true; // handled but never answered
            }
            if (call.command() == "throws") {
                call.app().spawn([](fw::Invocation owned) -> fw::Task {
                    (void)owned;
                    throw std::runtime_error("body failed");
                    co_return;
                }(call));
                return true;
            }
            return false;
        });
        fw::Context context = fw::testing::controls_context();
        context.product.version = {4, 18, 0, {}, {}};
        fw::CommandGrant local;
        local.windows = {"controls"};
        for (const char* command : {"echo", "args", "ordered", "silent", "throws", "unknown",
                                    "fw:app|version", "fw:event|listen"}) {
            context.grants[command] = {local};
        }
        auto built = builder.build(std::move(context));
        ASSERT_TRUE(built && built->has_value());
        app = **built;
        app->backend().run();
    }

    // Waits (a minute at most) for calls answered from other threads, then for the loop's own work.
    void settle(const std::function<bool()>& done) {
        for (int i = 0; i < 1200 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        sim->drain();
    }

    nlohmann::json send(const std::string& label, const std::string& message) {
        return nlohmann::json::parse(sim->page_message(label, message));
    }
    // As the bridge's script world frames a call of the page at `url`.
    std::string message(const std::string& cmd, nlohmann::json args, const std::string& with_key,
                        const std::string& url = "demo://app/index.html") {
        return with_key + "\n" + url + "\n" + nlohmann::json{{"cmd", cmd}, {"args", std::move(args)}}.dump();
    }
};

TEST_F(BridgeFixture, AKeyedPermittedCallReachesTheHandlerAndIsAnswered) {
    auto reply = send("controls", message("echo", {{"text", "hi"}}, key));
    EXPECT_EQ(reply, (nlohmann::json{{"ok", true}, {"value", "hi"}}));
    auto version = send("controls", message("fw:app|version", nlohmann::json::object(), key));
    EXPECT_EQ(version["value"], "4.18.0");
}

TEST_F(BridgeFixture, AnswersKeepTheMemberOrderTheCommandWrote) {
    std::string reply = sim->page_message("controls", message("ordered", nlohmann::json::object(), key));
    EXPECT_EQ(reply, R"({"ok":true,"value":{"zeta":1,"alpha":2}})");
}

// The arguments reach the command as the JSON parser reads them, whatever their shape.
TEST_F(BridgeFixture, ArgumentsOfEveryShapeArriveAsWritten) {
    const std::string cases[] = {
        R"({})",
        R"({"n":null,"t":true,"f":false,"i":-7,"u":18446744073709551615,"x":1.5e-3,"s":"a\"\u00e9\ud83d\ude00"})",
        R"({"deep":[[[]],{"a":[1,{"b":[2,3]}]},[{}],""],"after":{"x":[null]}})",
        R"({"list":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20],"map":{"k1":1,"k2":[{"k3":2}]}})",
    };
    for (const auto& args : cases) {
        const std::string m = key + "\ndemo://app/index.html\n" + R"({"cmd":"args","args":)" + args + "}";
        auto reply = send("controls", m);
        EXPECT_EQ(reply["ok"], true) << args;
        EXPECT_EQ(reply["value"], nlohmann::json::parse(args)) << args;
    }
    // A repeated member keeps its last value, as the parser's own builder does.
    auto repeated =
        send("controls", key + "\ndemo://app/index.html\n" + R"({"cmd":"args","args":{"a":1,"a":[2]}})");
    EXPECT_EQ(repeated["value"], (nlohmann::json{{"a", {2}}}));
    EXPECT_EQ(send("controls", message("args", {{"a", 1}}, key) + "x")["ok"], false); // trailing bytes
}

TEST_F(BridgeFixture, RefusedMessagesNeverReachTheHandler) {
    const std::string page = "\ndemo://app/index.html\n";
    const std::string refused[] = {
        "not json",
        "",
        R"({"key":")" + key + R"(","cmd":"echo","args":{"text":"x"}})",       // the old shape
        page + R"({"cmd":"echo","args":{"text":"x"}})",                       // no key
        message("echo", {{"text", "x"}}, "00000000000000000000000000000000"), // wrong key
        message("echo", {{"text", "x"}}, key.substr(1)),                      // wrong length
        message("echo", {{"text", "x"}}, key + " "),                          // key with more
        key + "\n" + R"({"cmd":"echo","args":{"text":"x"}})",                 // no sender address
        key + "\n\n" + R"({"cmd":"echo","args":{"text":"x"}})",               // an empty one
        key + page + "not json",
        key + page + "[1,2]",
        key + page + R"({"cmd":7})",                 // malformed name
        key + page + R"({"cmd":"echo","args":[1]})", // arguments not an object
        key + page + R"({"cmd":"echo","args":{"text":"x"}} trailing)",
        message("not_granted", {}, key),
    };
    for (const auto& m : refused) {
        auto reply = send("controls", m);
        EXPECT_EQ(reply["ok"], false) << m;
        EXPECT_TRUE(reply["error"].is_string()) << m;
    }
    EXPECT_EQ(handler_calls.load(), 0);
}

TEST_F(BridgeFixture, ACallIsJudgedByTheDocumentThatSentIt) {
    // A page elsewhere cannot call as the control page, whatever the window shows.
    sim->set_url("controls", "https://elsewhere.example/index.html");
    auto away =
        send("controls", message("echo", {{"text", "x"}}, key, "https://elsewhere.example/index.html"));
    EXPECT_NE(away["error"].get<std::string>().find("not allowed"), std::string::npos);
    // Calls of that page still queued when the window shows its embedded page again are refused too,
    // and so is a call that names a document the window does not show.
    sim->set_url("controls", "demo://app/index.html");
    auto queued =
        send("controls", message("echo", {{"text", "x"}}, key, "https://elsewhere.example/index.html"));
    EXPECT_NE(queued["error"].get<std::string>().find("no longer shown"), std::string::npos);
    auto other_page = send("controls", message("echo", {{"text", "x"}}, key, "demo://app/other.html"));
    EXPECT_EQ(other_page["ok"], false);
    EXPECT_EQ(handler_calls.load(), 0);
    EXPECT_EQ(send("controls", message("echo", {{"text", "x"}}, key))["ok"], true);
}

TEST_F(BridgeFixture, OversizedMessagesAreRefusedUnparsed) {
    std::string huge = message("echo", {{"text", ""}}, key);
    huge.insert(huge.size() - 3, 64u * 1024u * 1024u, 'x');
    auto reply = send("controls", huge);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "bridge message too large");
    EXPECT_EQ(handler_calls.load(), 0);
}

// As the bridge's script sends a long call: "<key>\n*<index>/<count>\n<piece>", the pieces making
// up "<sender URL>\n<call JSON>".
std::vector<std::string> pieces(const std::string& key, const std::string& body, std::size_t count) {
    std::vector<std::string> out;
    const std::size_t step = (body.size() + count - 1) / count;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(key + "\n*" + std::to_string(i) + "/" + std::to_string(count) + "\n" +
                      body.substr(std::min(body.size(), i * step), step));
    }
    return out;
}

TEST_F(BridgeFixture, ALongCallArrivesInPiecesAndIsAnsweredOnceWhole) {
    const std::string text = std::string(5000, 'a') + "\xc3\xa9\xf0\x9f\x98\x80" + std::string(5000, 'z');
    const std::string body =
        "demo://app/index.html\n" + nlohmann::json{{"cmd", "echo"}, {"args", {{"text", text}}}}.dump();
    // Piece boundaries fall anywhere, inside a multi-byte character too.
    for (std::size_t count : {2u, 3u, 7u}) {
        auto parts = pieces(key, body, count);
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            EXPECT_EQ(send("controls", parts[i]), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
        }
        EXPECT_EQ(handler_calls.load(), 0);
        EXPECT_EQ(send("controls", parts.back())["value"], text) << count;
        handler_calls = 0;
    }
}

TEST_F(BridgeFixture, PiecesOutOfTurnUnkeyedOrTooManyBytesAreRefused) {
    const std::string body = "demo://app/index.html\n"
                             R"({"cmd":"echo","args":{"text":"x"}})";
    auto parts = pieces(key, body, 3);
    // A piece out of turn drops the call in progress; so do a malformed header, a count that changes
    // or is below two, and an unkeyed piece is refused before it is looked at.
    const std::vector<std::vector<std::string>> refused = {
        {parts[1]},
        {parts[0], parts[2]},
        {parts[0], parts[0].substr(0, key.size() + 2) + "1/4" + parts[1].substr(key.size() + 5), parts[2]},
        {parts[0], key + "\n*1-3\n", parts[1], parts[2]},
        {parts[0], key + "\n*03/3\n", parts[1], parts[2]},
        {parts[0], "00000000000000000000000000000000" + parts[1].substr(key.size()), parts[2]},
        {key + "\n*0/1\n" + body},
    };
    for (const auto& sequence : refused) {
        bool any_refused = false;
        for (const auto& m : sequence) {
            auto reply = send("controls", m);
            any_refused |= reply["ok"] == false;
        }
        EXPECT_TRUE(any_refused) << sequence.front();
    }
    EXPECT_EQ(handler_calls.load(), 0);
    // Piece 0 starts over: what an unfinished call left is gone.
    send("controls", parts[0]);
    send("controls", parts[1]);
    send("controls", parts[0]);
    send("controls", parts[1]);
    EXPECT_EQ(send("controls", parts[2])["value"], "x");
    // The whole of the pieces is bounded as one message is.
    const std::string chunk(40u * 1024u * 1024u, 'x');
    EXPECT_EQ(send("controls", key + "\n*0/3\n" + chunk)["ok"], true);
    auto over = send("controls", key + "\n*1/3\n" + chunk);
    EXPECT_EQ(over["error"], "bridge message too large");
    EXPECT_EQ(handler_calls.load(), 1);
}

// Bytes of the heap's own mappings: a long call's text is one of them, and goes back once freed.
std::size_t mapped_bytes() {
    return mallinfo2().hblkhd;
}

// A long call left unfinished is let go of when its document goes, its window closes or the window
// starts another long call; the piece that was to come next is refused then.
TEST_F(BridgeFixture, AnUnfinishedLongCallIsLetGoOfWhenItsDocumentOrWindowGoesOrAnotherStarts) {
    const std::string text(8u * 1024u * 1024u, 'x');
    const std::string first = key + "\n*0/4\ndemo://app/index.html\n" + text;
    const std::string second = key + "\n*1/4\n" + text;
    const std::size_t held = 4 * text.size(); // kept for the whole call
    const std::function<void()> endings[] = {
        [&] { ASSERT_TRUE(sim->navigate("controls", "demo://app/index.html")); },
        [&] {
            ASSERT_EQ(sim->reload("controls").ok(), true);
            sim->drain();
        },
        [&] { ASSERT_EQ(send("controls", key + "\n*0/2\ndemo://app/index.html\n")["ok"], true); },
        [&] { ASSERT_TRUE(sim->user_close("controls")); },
    };
    for (std::size_t i = 0; i < std::size(endings); ++i) {
        const std::size_t before = mapped_bytes();
        ASSERT_EQ(send("controls", first)["ok"], true);
        EXPECT_GE(mapped_bytes(), before + held) << i;
        endings[i]();
        EXPECT_LT(mapped_bytes(), before + held / 4) << i;
        EXPECT_EQ(send("controls", second)["ok"], false) << i;
    }
    EXPECT_EQ(handler_calls.load(), 0);
}

// A long call is decoded off the main thread: its answer comes after its message was taken, and
// every later answer of its window waits for it. The sender is judged against the document shown
// as its message came, whatever the window shows once it is decoded.
TEST_F(BridgeFixture, ALongCallIsDecodedElsewhereAndItsWindowsAnswersKeepTheirOrder) {
    nlohmann::json many = nlohmann::json::object();
    for (int i = 0; i < 20000; ++i) {
        many["member" + std::to_string(i)] = i;
    }
    const std::string long_text(300u * 1024u, 'y');
    std::mutex mutex;
    std::vector<std::string> answers;
    auto post = [&](const std::string& tag, const std::string& m) {
        sim->events()->on_page_message("controls", m, [&, tag](std::string reply) {
            std::lock_guard<std::mutex> guard(mutex);
            answers.push_back(tag + ":" + reply);
        });
    };
    std::vector<std::string> taken;
    sim->run_sync([&] {
        post("many", message("args", many, key));
        post("echo", message("echo", {{"text", "short"}}, key));
        post("unkeyed", message("echo", {{"text", "x"}}, "00000000000000000000000000000000"));
        post("long", message("echo", {{"text", long_text}}, key));
        // The window moves on before either long call is decoded: they were sent by the document it
        // showed then, and a call of that document arriving now is refused.
        sim->set_url("controls", "demo://app/other.html");
        post("stale", message("echo", {{"text", std::string(100u * 1024u, 'z')}}, key));
        post("piece", key + "\n*0/2\ndemo://app/other.html\n");
        std::lock_guard<std::mutex> guard(mutex);
        taken = answers;
    });
    EXPECT_TRUE(taken.empty());
    auto all = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return answers.size() == 6;
    };
    settle(all);
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(answers.size(), 6u);
    std::vector<std::string> tags;
    for (const auto& a : answers) {
        tags.push_back(a.substr(0, a.find(':')));
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"many", "echo", "unkeyed", "long", "stale", "piece"}));
    auto reply = [&](std::size_t i) {
        return nlohmann::json::parse(answers[i].substr(answers[i].find(':') + 1));
    };
    EXPECT_EQ(reply(0)["value"], many);
    EXPECT_EQ(reply(1)["value"], "short");
    EXPECT_EQ(reply(2)["error"], "bridge call refused");
    EXPECT_EQ(reply(3)["value"], long_text);
    EXPECT_NE(reply(4)["error"].get<std::string>().find("no longer shown"), std::string::npos);
    EXPECT_EQ(reply(5), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
}

// A long call belongs to the document that sent it: when that document ends while the call is
// decoded (its window destroyed, built again under its label, its page navigated or reloaded to
// the same address), no command runs and the call is refused.
TEST_F(BridgeFixture, ALongCallWhoseDocumentEndsWhileItIsDecodedRunsNoCommand) {
    fw::WindowSpec controls;
    controls.label = "controls";
    controls.url = "index.html";
    fw::WindowSpec spare = controls; // keeps the application running while "controls" is gone
    spare.label = "spare";
    sim->run_sync([&] { ASSERT_TRUE(app->build_window(spare)); });
    sim->drain();
    struct Case {
        const char* name;
        std::function<void()> end; // on the main thread, right after the call came
    };
    const Case cases[] = {
        {"destroyed", [&] { EXPECT_TRUE(app->destroy("controls")); }},
        {"built again under its label",
         [&] {
             EXPECT_TRUE(app->destroy("controls"));
             EXPECT_TRUE(app->build_window(controls));
         }},
        {"navigated to the same address", [&] { sim->events()->on_document_replaced("controls"); }},
        {"its web process ended", [&] { sim->events()->on_process_failed("controls", 0); }},
    };
    const std::string long_text(8u * 1024u * 1024u, 'y');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!app->has_window("controls")) {
            sim->run_sync([&] { ASSERT_TRUE(app->build_window(controls)); });
        }
        sim->drain();
        const int calls_before = handler_calls.load();
        auto reply = std::make_shared<std::optional<std::string>>();
        auto mutex = std::make_shared<std::mutex>();
        sim->run_sync([&] {
            sim->events()->on_page_message("controls", message("echo", {{"text", long_text}}, key),
                                           [reply, mutex](std::string text) {
                                               std::lock_guard<std::mutex> guard(*mutex);
                                               *reply = std::move(text);
                                           });
            c.end();
        });
        auto answered = [&] {
            std::lock_guard<std::mutex> guard(*mutex);
            return reply->has_value();
        };
        settle(answered);
        std::lock_guard<std::mutex> guard(*mutex);
        ASSERT_TRUE(reply->has_value());
        auto answer = nlohmann::json::parse(**reply);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_NE(answer["error"].get<std::string>().find("no longer shown"), std::string::npos) << answer;
        EXPECT_EQ(handler_calls.load(), calls_before);
    }
}

// A page numbers its channels from 1 in each document: what the old document listened for, or was
// sent, must not reach the channel of the same number in the next one.
TEST_F(BridgeFixture, APagesListenersEndWithItsDocument) {
    auto listen = [&](const char* event, std::uint64_t channel) {
        return send("controls", message("fw:event|listen", {{"event", event}, {"handler", channel}}, key));
    };
    const fw::DocumentRef first = app->current_document("controls");
    const std::uint64_t host_channel = app->listen("controls", "demo:host");
    struct Case {
        const char* name;
        std::function<void()> end; // on the main thread
    };
    const Case cases[] = {
        {"replaced", [&] { sim->events()->on_document_replaced("controls"); }},
        {"its web process ended", [&] { sim->events()->on_process_failed("controls", 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(listen("demo:old", 1)["ok"], true);
        sim->run_sync(c.end);
        ASSERT_EQ(listen("demo:new", 1)["ok"], true);
        const std::size_t before = sim->delivered("controls").size();
        ASSERT_TRUE(app->emit_to("controls", "demo:old", "for the old document"));
        ASSERT_TRUE(app->emit_to("controls", "demo:new", "for this one"));
        ASSERT_TRUE(app->emit_to("controls", "demo:host", "for the host's channel"));
        sim->drain();
        const auto delivered = sim->delivered("controls");
        ASSERT_EQ(delivered.size(), before + 2);
        EXPECT_EQ(delivered[before], (std::pair<std::uint64_t, nlohmann::json>{1, "for this one"}));
        EXPECT_EQ(delivered[before + 1],
                  (std::pair<std::uint64_t, nlohmann::json>{host_channel, "for the host's channel"}));
    }
    const fw::DocumentRef now = app->current_document("controls");
    EXPECT_NE(now.document, first.document);
    // So does what the host sends to a channel the page made (a download's progress).
    const std::size_t before = sim->delivered("controls").size();
    ASSERT_TRUE(app->send_to_channel(first, 1, "progress for the first document"));
    ASSERT_TRUE(app->send_to_channel(now, 1, "progress for this one"));
    sim->drain();
    const auto delivered = sim->delivered("controls");
    ASSERT_EQ(delivered.size(), before + 1);
    EXPECT_EQ(delivered[before].second, "progress for this one");
    // A page cannot take a number of the host's own, which would outlive its document.
    EXPECT_EQ(listen("demo:old", host_channel + 1)["ok"], false);
}

// An event held for the window's next document (what a user asked a blank page, reloaded for it, to
// show) reaches the first later document that listens for it, once, and no other.
TEST_F(BridgeFixture, AnEventHeldForTheNextDocumentReachesItOnceItListens) {
    auto listen = [&](const char* event, std::uint64_t channel) {
        return send("controls", message("fw:event|listen", {{"event", event}, {"handler", channel}}, key));
    };
    auto hold = [&](const char* section) {
        fw::Status held;
        sim->run_sync([&] { held = app->emit_to_next_document("controls", "demo:section", section); });
        return held;
    };
    auto delivered_since = [&](std::size_t before) {
        sim->drain();
        const auto all = sim->delivered("controls");
        return std::vector<std::pair<std::uint64_t, nlohmann::json>>(
            all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    };
    using Delivered = std::vector<std::pair<std::uint64_t, nlohmann::json>>;
    ASSERT_EQ(listen("demo:section", 1)["ok"], true);
    std::size_t before = sim->delivered("controls").size();
    ASSERT_TRUE(hold("updates"));
    ASSERT_TRUE(hold("about")); // replaces what was held
    ASSERT_EQ(listen("demo:section", 2)["ok"], true);
    EXPECT_EQ(delivered_since(before), Delivered{}) << "the document that was shown gets nothing";

    sim->run_sync([&] { sim->events()->on_document_replaced("controls"); });
    ASSERT_EQ(listen("demo:other", 1)["ok"], true);
    EXPECT_EQ(delivered_since(before), Delivered{});
    ASSERT_EQ(listen("demo:section", 2)["ok"], true);
    EXPECT_EQ(delivered_since(before), (Delivered{{2, "about"}}));

    before = sim->delivered("controls").size();
    sim->run_sync([&] { sim->events()->on_document_replaced("controls"); });
    ASSERT_EQ(listen("demo:section", 1)["ok"], true);
    EXPECT_EQ(delivered_since(before), Delivered{}) << "held for one document only";

    sim->run_sync([&] { EXPECT_FALSE(app->emit_to_next_document("nowhere", "demo:section", "about")); });
}

// What waits to be decoded is bounded for a window: a page that sends a flood of long calls at
// once gets the bridge's refusal for those beyond the bound, before they are copied, and an answer
// for every one; another window's long calls are not refused for it.
TEST_F(BridgeFixture, LongCallsBeyondTheBoundOfWhatWaitsToBeDecodedAreRefused) {
    const std::string text(1'000'000, 'q');
    const std::string each = message("echo", {{"text", text}}, key);
    constexpr int sent = 150; // 150 MB: twice the bound of one window
    std::mutex mutex;
    std::vector<nlohmann::json> answers;
    std::optional<nlohmann::json> other;
    fw::WindowSpec second;
    second.label = "second";
    second.url = "index.html";
    sim->run_sync([&] { ASSERT_TRUE(app->build_window(second)); });
    sim->drain();
    sim->run_sync([&] {
        for (int i = 0; i < sent; ++i) {
            sim->events()->on_page_message("controls", each, [&](std::string reply) {
                std::lock_guard<std::mutex> guard(mutex);
                answers.push_back(nlohmann::json::parse(reply));
            });
        }
        // Unpermitted there, but decoded all the same: what matters is that it is not refused unread.
        sim->events()->on_page_message("second", each, [&](std::string reply) {
            std::lock_guard<std::mutex> guard(mutex);
            other = nlohmann::json::parse(reply);
        });
    });
    auto all = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return answers.size() == sent && other.has_value();
    };
    settle(all);
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(sent));
    std::size_t ran = 0;
    std::size_t refused = 0;
    for (const auto& a : answers) {
        if (a["ok"] == true) {
            EXPECT_EQ(a["value"].get_ref<const std::string&>().size(), text.size());
            ++ran;
        } else if (a["error"] == "bridge busy: too many calls wait to be decoded") {
            ++refused;
        }
    }
    EXPECT_EQ(ran + refused, answers.size());
    // The bound counts a call's text after the key: the window's first call always goes.
    EXPECT_EQ(ran, (64u * 1024u * 1024u) / (each.size() - key.size() - 1));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ((*other)["error"], "command echo not allowed for window second");
}

// Each window's long calls are decoded apart from the others': a short long call of one window is
// answered while another window's very long one is still being decoded.
TEST_F(BridgeFixture, OneWindowsLongCallDoesNotWaitBehindAnothers) {
    nlohmann::json many = nlohmann::json::object();
    for (int i = 0; i < 400'000; ++i) {
        many["m" + std::to_string(i)] = i;
    }
    const std::string slow = message("args", many, key);
    many = nullptr;
    fw::WindowSpec second;
    second.label = "second";
    second.url = "index.html";
    sim->run_sync([&] { ASSERT_TRUE(app->build_window(second)); });
    sim->drain();
    std::mutex mutex;
    std::vector<std::string> order;
    sim->run_sync([&] {
        sim->events()->on_page_message("second", slow, [&](std::string) {
            std::lock_guard<std::mutex> guard(mutex);
            order.push_back("slow");
        });
        sim->events()->on_page_message(
            "controls", message("echo", {{"text", std::string(100'000, 'f')}}, key), [&](std::string) {
                std::lock_guard<std::mutex> guard(mutex);
                order.push_back("quick");
            });
    });
    auto both = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return order.size() == 2;
    };
    settle(both);
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"quick", "slow"}));
}

TEST_F(BridgeFixture, ArgumentErrorsAndUnknownCommandsAreAnswered) {
    auto wrong_type = send("controls", message("echo", {{"text", 5}}, key));
    EXPECT_EQ(wrong_type["ok"], false);
    EXPECT_NE(wrong_type["error"].get<std::string>().find("text"), std::string::npos);
    auto unknown = send("controls", message("unknown", nlohmann::json::object(), key));
    EXPECT_EQ(unknown["error"], "command unknown not found");
}

TEST_F(BridgeFixture, EveryHandledCallAnswersOnceEvenWithoutAnAnswerOrWhenItsBodyThrows) {
    auto silent = send("controls", message("silent", nlohmann::json::object(), key));
    EXPECT_EQ(silent["ok"], false);
    auto failed = send("controls", message("throws", nlohmann::json::object(), key));
    EXPECT_EQ(failed["ok"], false);
    EXPECT_NE(failed["error"].get<std::string>().find("without an answer"), std::string::npos);
}

} // namespace
