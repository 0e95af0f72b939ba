#include "coordination/quit_coordination.hpp"

#include "controls.hpp"
#include "host_state.hpp"
#include "service_url.hpp"

#include "fw/fatal.hpp"
#include "fw/url.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace nuvek {

namespace {

constexpr std::string_view workspace_prefix = "workspace-";

bool is_workspace_label(std::string_view label) {
    return label.size() >= workspace_prefix.size() &&
           label.substr(0, workspace_prefix.size()) == workspace_prefix;
}

struct Seams {
    std::mutex mutex;
    std::chrono::nanoseconds waiter_delay = std::chrono::seconds(45);
    std::function<void(const fw::App&)> restart;
};

Seams& seams() {
    static Seams s;
    return s;
}

std::chrono::nanoseconds waiter_delay() {
    std::lock_guard<std::mutex> guard(seams().mutex);
    return seams().waiter_delay;
}

void restart_application(const fw::App& app) {
    std::function<void(const fw::App&)> action;
    {
        std::lock_guard<std::mutex> guard(seams().mutex);
        action = seams().restart;
    }
    if (action) {
        action(app);
        return;
    }
    app.restart();
}

// Window and page operations belong to the main thread; a decision made on a waiter thread posts
// them there. A failed post is dropped like any other failure of acting on a decision.
template <typename F> void on_main_thread(const fw::App& app, F f) {
    if (app.backend().on_main_thread()) {
        f();
    } else {
        (void)app.backend().post(std::move(f));
    }
}

// A web process that the engine reports as not answering (hung or stopped) counts as failed: it
// allows, as a page whose address cannot be read does.
bool responsive(const fw::App& app, const std::string& label) {
    auto answers = app.is_responsive(label);
    return !answers || *answers;
}

// The waiter's decision, on the main thread: the windows still awaited whose web process no longer
// answers allow; any other still awaited window refuses.
void decide_on_timeout(const fw::App& app, const std::string& id) {
    std::vector<std::string> waiting;
    host_state(app).open_request.with([&](const std::optional<QuitRequest>& open) {
        if (open && open->id == id) {
            waiting.assign(open->waiting.begin(), open->waiting.end());
        }
    });
    for (const auto& label : waiting) {
        if (!responsive(app, label)) {
            record_quit_reply(app, label, id, true);
        }
    }
    decide_pending_request(app, id, false);
}

void report_close_blocked(const fw::App& app) {
    focus_controls_window(app);
    (void)emit_to_controls(app, "nuvek:close-blocked");
}

std::string prepare_quit_script(const std::string& id) {
    return "window.dispatchEvent(new CustomEvent('nuvek:desktop-prepare-quit',{detail:{id:" +
           nlohmann::json(id).dump() + "}}));";
}

constexpr const char* rendering_cancelled_script =
    "window.dispatchEvent(new Event('nuvek:rendering-restart-cancelled'));";

void carry_out(const fw::App& app, const QuitRequest& request) {
    switch (request.kind) {
    case RequestKind::close_window: {
        const std::string label = *request.window;
        host_state(app).close_allowed.with([&](std::set<std::string>& allowed) { allowed.insert(label); });
        on_main_thread(app, [app, label] {
            if (app.has_window(label)) {
                (void)app.request_close(label);
            }
        });
        return;
    }
    case RequestKind::quit:
        // The framework ends the process itself when the loop cannot take the request.
        app.exit(0);
        return;
    case RequestKind::rendering_restart:
        restart_application(app);
        return;
    case RequestKind::update_restart:
        (void)emit_restart_ready(app, request.id, true);
        return;
    }
}

void refuse(const fw::App& app, const QuitRequest& request) {
    switch (request.kind) {
    case RequestKind::close_window:
    case RequestKind::quit:
        report_close_blocked(app);
        return;
    case RequestKind::rendering_restart:
        // Every workspace page learns of it, asked or not.
        on_main_thread(app, [app] {
            for (const auto& label : app.window_labels()) {
                if (is_workspace_label(label)) {
                    (void)app.evaluate(label, rendering_cancelled_script);
                }
            }
        });
        return;
    case RequestKind::update_restart:
        (void)emit_restart_ready(app, request.id, false);
        return;
    }
}

} // namespace

std::string make_quit_request_id() {
    if (sodium_init() < 0) {
        fw::fatal("the system random source is unavailable");
    }
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id.push_back('-');
        }
        id.push_back(hex[bytes[i] >> 4]);
        id.push_back(hex[bytes[i] & 0x0f]);
    }
    return id;
}

bool path_ends_with_app(std::string_view path) {
    return path.size() >= 4 && path.substr(path.size() - 4) == "/app";
}

std::vector<std::string> select_workspace_windows(const fw::App& app,
                                                  const std::optional<std::string>& window) {
    std::vector<std::string> selected;
    for (auto& label : app.window_labels()) {
        if (is_workspace_label(label) && (!window || label == *window)) {
            selected.push_back(std::move(label));
        }
    }
    return selected;
}

fw::Result<std::string> begin_quit_request(const fw::App& app, RequestKind kind,
                                           std::optional<std::string> window) {
    std::optional<std::string> id;
    std::vector<std::string> selected;
    host_state(app).open_request.with([&](std::optional<QuitRequest>& open) {
        if (open) {
            return;
        }
        id = make_quit_request_id();
        selected = select_workspace_windows(app, window);
        open = QuitRequest{*id, window, std::set<std::string>(selected.begin(), selected.end()), kind};
    });
    if (!id) {
        return fw::error(request_open_error);
    }
    if (selected.empty()) {
        decide_pending_request(app, *id, true);
        return *id;
    }
    // Every selected window is handled even once an earlier one has decided the request; the late
    // answers are ignored by record_quit_reply.
    for (const auto& label : selected) {
        auto url = app.url(label);
        if (!url || !responsive(app, label)) {
            record_quit_reply(app, label, *id, true);
            continue;
        }
        auto parsed = fw::Url::parse(*url);
        if (parsed && is_service_origin(*parsed) && path_ends_with_app(parsed->path())) {
            if (!app.evaluate(label, prepare_quit_script(*id))) {
                record_quit_reply(app, label, *id, false);
            }
            continue;
        }
        record_quit_reply(app, label, *id, true);
    }
    try {
        std::thread(request_timeout_waiter, app, *id, waiter_delay()).detach();
    } catch (const std::system_error& e) {
        fw::fatal(std::string("the request waiter could not be started: ") + e.what());
    }
    return *id;
}

void record_quit_reply(const fw::App& app, const std::string& label, const std::string& id, bool allowed) {
    bool awaited = false;
    std::size_t remaining = 0;
    host_state(app).open_request.with([&](std::optional<QuitRequest>& open) {
        if (!open || open->id != id || open->waiting.erase(label) == 0) {
            return;
        }
        awaited = true;
        remaining = open->waiting.size();
    });
    if (!awaited || (allowed && remaining > 0)) {
        return;
    }
    // The first refusal decides at once; the last allowance carries the request out.
    decide_pending_request(app, id, allowed);
}

void decide_pending_request(const fw::App& app, const std::string& id, bool allowed) {
    std::optional<QuitRequest> taken;
    host_state(app).open_request.with([&](std::optional<QuitRequest>& open) {
        if (open && open->id == id) {
            taken = std::move(open);
            open.reset();
        }
    });
    if (!taken) {
        return;
    }
    if (allowed) {
        carry_out(app, *taken);
    } else {
        refuse(app, *taken);
    }
}

void request_timeout_waiter(fw::App app, std::string id, std::chrono::nanoseconds delay) {
    std::this_thread::sleep_for(delay);
    if (!app.backend().post([app, id] { decide_on_timeout(app, id); })) {
        decide_pending_request(app, id, false);
    }
}

fw::Status emit_restart_ready(const fw::App& app, const std::string& id, bool allowed) {
    nlohmann::ordered_json ready;
    ready["id"] = id;
    ready["allowed"] = allowed;
    return app.emit_to(controls_label, "nuvek:restart-ready", ready);
}

void set_waiter_delay(std::chrono::nanoseconds delay) {
    std::lock_guard<std::mutex> guard(seams().mutex);
    seams().waiter_delay = delay;
}

void set_restart_action(std::function<void(const fw::App&)> action) {
    std::lock_guard<std::mutex> guard(seams().mutex);
    seams().restart = std::move(action);
}

void reset_coordination_seams() {
    std::lock_guard<std::mutex> guard(seams().mutex);
    seams().waiter_delay = std::chrono::seconds(45);
    seams().restart = nullptr;
}

} // namespace nuvek
