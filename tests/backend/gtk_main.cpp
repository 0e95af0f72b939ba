// The contract on the GTK backend, under Xvfb with a window manager and a private session bus
// (run-gui.sh). The cases run inside the application's event loop on its main thread; waiting
// turns the loop.
#include "contract.hpp"

#include "gtk.backend.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace contract {

namespace {

// Implements every page action by running JavaScript in the label's web view through run_js. Each
// wait turns the default GLib main context, so WebKit's callbacks and the backend's own callbacks
// are dispatched while a case waits.
class GtkHarness : public Harness {
public:
    // The harness owns the GtkBackend, and every case reaches that same instance through this
    // method.
    fw::Backend& backend() override { return gtk_; }
    // Runs f at once on the calling thread with no hand-over, because the cases already run on the
    // loop's thread.
    void on_main(std::function<void()> f) override { f(); }

    // Polls done between single non-blocking iterations of the default context. It sleeps 1 ms
    // only when an iteration dispatched nothing, so pending work is handled at full speed. done is
    // checked before the deadline, so a condition that already holds returns true even with a zero
    // wait.
    bool wait_for(std::function<bool()> done, std::chrono::milliseconds wait) override {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            // With FALSE the iteration does not block; it returns whether any source was
            // dispatched.
            if (!g_main_context_iteration(nullptr, FALSE)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }

    // A page counts as loaded when its view exists, WebKit reports no load in progress and
    // document.readyState is "complete". Each check is itself a run_js round trip that nests
    // another wait_for inside this one, and the whole wait gives up after 15 s.
    bool wait_loaded(const std::string& label) override {
        return wait_for(
            [&] {
                WebKitWebView* v = view(label);
                return v != nullptr && !webkit_web_view_is_loading(v) &&
                       run_js(label, "return document.readyState") == nlohmann::json("complete");
            },
            std::chrono::milliseconds(15000));
    }

    // Nothing happens for a label with no native window.
    void user_close(const std::string& label) override {
        if (fw::gtk::NativeWindow* native = gtk_.find(label)) {
            gtk_window_close(native->window); // what the close button does
        }
    }
    // The URL is encoded as a JSON string, which is also a valid JavaScript string literal, so
    // quotes or backslashes in it cannot break the script. The trailing return null gives run_js a
    // value it can serialise.
    void page_navigate(const std::string& label, const std::string& url) override {
        (void)run_js(label, "location.href = " + nlohmann::json(url).dump() + "; return null;");
    }
    void page_open_window(const std::string& label, const std::string& url) override {
        (void)run_js(label, "window.open(" + nlohmann::json(url).dump() + "); return null;");
    }
    // Any earlier reply is deleted before the message is stored in the data-contract-send
    // attribute and the event is dispatched. Because of this order, page_reply cannot pick up an
    // answer left over from a previous message.
    void page_post(const std::string& label, const std::string& message) override {
        (void)run_js(label, "const root = document.documentElement; delete root.dataset.contractReply;"
                            "root.dataset.contractSend = " +
                                nlohmann::json(message).dump() +
                                "; document.dispatchEvent(new Event('contract-send')); return null;");
    }
    // Polls the data-contract-reply attribute for up to 15 s. A missing attribute reads as null
    // and keeps the poll going, and only a string ends it, so nullopt means no reply arrived in
    // time.
    std::optional<std::string> page_reply(const std::string& label) override {
        std::optional<std::string> reply;
        (void)wait_for(
            [&] {
                auto value = run_js(label, "return document.documentElement.dataset.contractReply ?? null");
                if (value && value->is_string()) {
                    reply = value->get<std::string>();
                }
                return reply.has_value();
            },
            std::chrono::milliseconds(15000));
        return reply;
    }
    // Adds a user script to the view's content manager, limited to the top frame, injected at
    // document start and run in the application's script world. It therefore runs on every later
    // document load in this view, not on the current page. The .catch drops a rejected postMessage
    // so it raises no unhandled rejection in the page.
    void post_at_document_start(const std::string& label, const std::string& message) override {
        WebKitWebView* v = view(label);
        if (v == nullptr) {
            return;
        }
        const fw::AppIdentity& names = nuvek::app_identity();
        const std::string source = "window.webkit.messageHandlers." + names.message_handler +
                                   ".postMessage(" + nlohmann::json(message).dump() + ").catch(() => {});";
        WebKitUserScript* script = webkit_user_script_new_for_world(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            names.script_world.c_str(), nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(v), script);
        // The content manager holds its own reference to the script, so the local reference is
        // released here.
        webkit_user_script_unref(script);
    }
    // Runs the fetch from inside the page, so the request goes through the page's origin and
    // scheme handling. The script yields [status, header pairs, body text]; no view, a script
    // error, a rejected fetch or any other shape gives status -1.
    fw::SchemeResponse page_fetch(const std::string& label, const std::string& path) override {
        fw::SchemeResponse response;
        auto got = run_js(label, "return fetch(" + nlohmann::json(path).dump() +
                                     ").then(async (r) => [r.status, [...r.headers], await r.text()])");
        if (!got || !got->is_array() || got->size() != 3) {
            response.status = -1;
            return response;
        }
        response.status = (*got)[0].get<int>();
        for (const auto& pair : (*got)[1]) {
            response.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
        response.body = (*got)[2].get<std::string>();
        return response;
    }
    std::optional<std::pair<int, int>> inner_size(const std::string& label) override {
        // innerWidth and innerHeight are CSS pixels of the page's viewport, read from inside the
        // page.
        auto size = run_js(label, "return [innerWidth, innerHeight]");
        if (!size || !size->is_array() || size->size() != 2) {
            return std::nullopt;
        }
        return std::make_pair((*size)[0].get<int>(), (*size)[1].get<int>());
    }
    void end_web_process(const std::string& label) override {
        // A label with no view is ignored.
        if (WebKitWebView* v = view(label)) {
            webkit_web_view_terminate_web_process(v);
        }
    }
    // A page script that holds the web process's main thread for longer than any case waits; the
    // scripts handed over after it wait behind it. Nothing waits for its own end.
    void stop_page_scripts(const std::string& label) override {
        if (WebKitWebView* v = view(label)) {
            // Spins for 60 s by wall clock inside the page.
            const std::string busy = "const until = Date.now() + 60000; while (Date.now() < until) {}";
            // Passes no callback, so the call returns at once and the script's result is never
            // collected.
            webkit_web_view_evaluate_javascript(v, busy.c_str(), static_cast<gssize>(busy.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Stores each heard event in window.contractHeard as [type, JSON text of detail for a
    // CustomEvent, otherwise null]. The array is created once and shared, so listening to several
    // names builds one list in the order the events fire.
    void page_listen(const std::string& label, const std::string& name) override {
        (void)run_js(
            label,
            "const heard = (window.contractHeard = window.contractHeard || []); window.addEventListener(" +
                nlohmann::json(name).dump() +
                ", (e) => heard.push([e.type, e instanceof CustomEvent ? "
                "JSON.stringify(e.detail) : null])); return null;");
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> heard(const std::string& label) override {
        std::vector<std::pair<std::string, std::optional<std::string>>> out;
        auto events = run_js(label, "return window.contractHeard ?? []");
        // A failed read is treated as an empty list.
        for (const auto& event : events.value_or(nlohmann::json::array())) {
            out.emplace_back(event[0].get<std::string>(), event[1].is_string()
                                                              ? std::optional(event[1].get<std::string>())
                                                              : std::nullopt);
        }
        return out;
    }

    // The whole gtest run takes place inside the started callback, that is, on the loop's thread
    // once the backend is running. quit(result) then ends run(). If started never fires, result
    // stays 1.
    int run_tests() {
        recorder_.backend = &gtk_;
        int result = 1;
        recorder_.started = [&] {
            result = RUN_ALL_TESTS();
            gtk_.quit(result);
        };
        auto started =
            gtk_.start(nuvek::app_identity(), "space.zemcorp.nuvek.contract", "NUVEK contract", recorder_);
        // An engaged false is reported as another instance running; an error is printed with its
        // text.
        if (!started || !*started) {
            std::fprintf(stderr, "the GTK backend did not start: %s\n",
                         started ? "another instance runs" : started.error().c_str());
            return 1;
        }
        (void)gtk_.run();
        return result;
    }

private:
    // Returns null when no window has the label, and every caller checks for that.
    WebKitWebView* view(const std::string& label) {
        fw::gtk::NativeWindow* native = gtk_.find(label);
        return native != nullptr ? native->view : nullptr;
    }

    // Shared between run_js and its completion callback; done is set once the callback has
    // finished, whether or not a value came back.
    struct Pending {
        bool done = false;
        std::optional<nlohmann::json> value;
    };

    // The value of a function body run in the page's top frame (a promise is awaited).
    std::optional<nlohmann::json> run_js(const std::string& label, const std::string& body) {
        WebKitWebView* v = view(label);
        if (v == nullptr) {
            return std::nullopt;
        }
        // The heap copy of the shared_ptr travels as the callback's user data and keeps Pending
        // alive even if run_js has returned after its 10 s wait. The callback takes ownership of
        // that copy and deletes it.
        auto pending = std::make_shared<Pending>();
        auto* hold = new std::shared_ptr<Pending>(pending);
        webkit_web_view_call_async_javascript_function(
            v, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Pending>> p(static_cast<std::shared_ptr<Pending>*>(data));
                // The error is discarded: a failed or throwing call yields no value, and value
                // stays nullopt.
                fw::g_object_ptr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr));
                if (value) {
                    // A null text from jsc_value_to_json is parsed as JSON null. Parsing without
                    // exceptions marks invalid text as discarded instead of throwing.
                    fw::g_string_ptr json(jsc_value_to_json(value.get(), 0));
                    auto parsed = nlohmann::json::parse(json ? json.get() : "null", nullptr, false);
                    if (!parsed.is_discarded()) {
                        (*p)->value = std::move(parsed);
                    }
                }
                (*p)->done = true;
            },
            hold);
        (void)wait_for([&] { return pending->done; }, std::chrono::milliseconds(10000));
        // nullopt when there is no view, the call failed, or it had not completed within the 10 s
        // wait.
        return pending->value;
    }

    fw::gtk::GtkBackend gtk_;
};

// A function-local static built on first use. main calls run_tests on it, and harness() hands the
// cases the same object.
GtkHarness& gtk_harness() {
    static GtkHarness h;
    return h;
}

} // namespace

Harness& harness() {
    return gtk_harness();
}

} // namespace contract

// gtest must be initialised here, because RUN_ALL_TESTS is only called later from inside the
// backend's started callback.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return contract::gtk_harness().run_tests();
}
