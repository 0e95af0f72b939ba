// The contract on the simulated backend: its loop thread is the main thread; the cases drive it
// through its test controls.
#include "contract.hpp"

#include "fw/sim_backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace contract {

namespace {

// The constructor wires the recorder, then starts and runs the simulated backend, ignoring both
// results. This happens at the first harness() call, which main makes before any case runs.
class SimHarness : public Harness {
public:
    SimHarness() {
        recorder_.backend = &sim_;
        (void)sim_.start(nuvek::app_identity(), "space.zemcorp.nuvek.contract", "NUVEK contract", recorder_);
        (void)sim_.run();
    }

    fw::Backend& backend() override { return sim_; }
    // wait_for reads held as soon as on_main returns, so it depends on run_sync having run f by
    // then.
    void on_main(std::function<void()> f) override { sim_.run_sync(std::move(f)); }

    // Evaluates done on the loop thread, checking about every 2 ms. done is checked before the
    // deadline, so a condition that already holds succeeds even with a zero wait.
    bool wait_for(std::function<bool()> done, std::chrono::milliseconds wait) override {
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            bool held = false;
            on_main([&] { held = done(); });
            if (held) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Reports every page as loaded once the simulated loop has been drained.
    bool wait_loaded(const std::string&) override {
        sim_.drain();
        return true;
    }

    void user_close(const std::string& label) override { (void)sim_.user_close(label); }
    void page_navigate(const std::string& label, const std::string& url) override {
        (void)sim_.navigate(label, url);
    }
    void page_open_window(const std::string& label, const std::string& url) override {
        sim_.new_window(label, url);
    }
    void page_post(const std::string& label, const std::string& message) override {
        // Keeps the reply, or nullopt, per label for page_reply; a later post to the same label
        // replaces it.
        replies_[label] = sim_.page_message_async(label, message, 10000);
    }
    // For a label that was never posted to, operator[] inserts and returns nullopt.
    std::optional<std::string> page_reply(const std::string& label) override { return replies_[label]; }
    // A simulated document runs no scripts: its first message is sent for it once its replacement
    // has been reported.
    void post_at_document_start(const std::string& label, const std::string& message) override {
        // Replaces any earlier hook. The message is then sent on every later replacement of this
        // label's document, and its answer is discarded.
        recorder_.after_document_replaced = [this, label, message](const std::string& replaced) {
            if (replaced == label) {
                recorder_.on_page_message(label, message, [](const std::string&) {});
            }
        };
    }
    fw::SchemeResponse page_fetch(const std::string&, const std::string& path) override {
        // Always fetches through the "app" window, whatever the label.
        return sim_.fetch("app", path);
    }
    // A simulated window's view has its WindowSpec's size, held at its minimum.
    std::optional<std::pair<int, int>> inner_size(const std::string& label) override {
        auto window = sim_.window(label);
        if (!window) {
            return std::nullopt;
        }
        const fw::WindowSpec& spec = window->spec;
        // For example, width 800 with min_width 1000 gives 1000, and with no minimum set it gives
        // 800.
        return std::make_pair(static_cast<int>(std::max(spec.width, spec.min_width.value_or(0))),
                              static_cast<int>(std::max(spec.height, spec.min_height.value_or(0))));
    }
    void end_web_process(const std::string& label) override {
        // Reported as a process failure of the kind a terminate call through the API would cause.
        sim_.process_failure(label, terminated_by_api);
    }
    void stop_page_scripts(const std::string& label) override { sim_.set_stopped(label, true); }
    // A simulated page hears every DOM event.
    void page_listen(const std::string&, const std::string&) override {}
    std::vector<std::pair<std::string, std::optional<std::string>>> heard(const std::string& label) override {
        std::vector<std::pair<std::string, std::optional<std::string>>> out;
        // detail is rendered as JSON text, and a missing detail becomes nullopt, the same shape
        // heard returns on GTK.
        for (const auto& event : sim_.dom_events(label)) {
            out.emplace_back(event.name, event.detail ? std::optional(event.detail->dump()) : std::nullopt);
        }
        return out;
    }

private:
    fw::SimBackend sim_;
    // Holds the last reply per label.
    std::map<std::string, std::optional<std::string>> replies_;
};

} // namespace

Harness& harness() {
    static SimHarness h;
    return h;
}

} // namespace contract

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    (void)contract::harness();
    return RUN_ALL_TESTS();
}
