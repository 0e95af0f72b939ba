#include "coordination/quit_coordination.hpp"

#include "controls.hpp"
#include "host_state.hpp"
#include "page_events.hpp"
#include "service_url.hpp"

#include "fw/fatal.hpp"
#include "fw/random_id.hpp"
#include "fw/url.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace nuvek {

namespace {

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

// Notes that the page of `label` has the request's event in its document: from now on it answers
// for itself, and only its own allowance lets the request go ahead.
void note_delivered(const fw::App& app, const std::string& label, const std::string& id) {
    host_state(app).open_request.with([&](std::optional<QuitRequest>& open) {
        if (open && open->id == id && open->waiting.count(label) != 0) {
            open->delivered.insert(label);
        }
    });
}

// The waiter's decision, on the main thread (where deliveries are reported, so that every one
// reported before it counts): a still awaited window whose page never got the event cannot answer
// (its web process runs no scripts) and allows; any other still awaited window refuses.
void decide_on_timeout(const fw::App& app, const std::string& id) {
    std::vector<std::string> unreached;
    host_state(app).open_request.with([&](const std::optional<QuitRequest>& open) {
        if (open && open->id == id) {
            for (const auto& label : open->waiting) {
                if (open->delivered.count(label) == 0) {
                    unreached.push_back(label);
                }
            }
        }
    });
    for (const auto& label : unreached) {
        record_quit_reply(app, label, id, true);
    }
    decide_pending_request(app, id, false);
}

void report_close_blocked(const fw::App& app) {
    focus_controls_window(app);
    (void)emit_to_controls(app, events::close_blocked);
}

void carry_out(const fw::App& app, const QuitRequest& request) {
    switch (request.kind) {
    case RequestKind::close_window: {
        auto asked = request.asked.find(*request.window);
        if (asked == request.asked.end()) {
            return;
        }
        // Window and page operations belong to the main thread, where a decision made on a waiter
        // thread posts them. A failed post is dropped like any other failure of acting on a decision.
        // Only the window that was asked closes: never one built later under its label.
        (void)app.post_to_main([app, window = asked->second] {
            if (!app.is_same_window(window)) {
                return;
            }
            host_state(app).close_allowed.with(
                [&](std::set<std::string>& allowed) { allowed.insert(window.label); });
            (void)app.request_close(window.label);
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
        (void)app.post_to_main([app] {
            for (const auto& label : app.window_labels()) {
                if (is_workspace_label(label)) {
                    (void)app.dispatch_dom_event(label, events::rendering_restart_cancelled);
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
        id = fw::uuid_v4();
        selected = select_workspace_windows(app, window);
        open = QuitRequest{*id, window, std::set<std::string>(selected.begin(), selected.end()), kind};
        for (const auto& label : selected) {
            open->asked.emplace(label, app.current_document(label));
        }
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
        if (!url) {
            record_quit_reply(app, label, *id, true);
            continue;
        }
        auto parsed = fw::Url::parse(*url);
        if (parsed && is_service_origin(*parsed) && path_ends_with_app(parsed->path())) {
            nlohmann::ordered_json detail;
            detail["id"] = *id;
            auto delivered = [app, label, id = *id](bool ran) {
                if (ran) {
                    note_delivered(app, label, id);
                }
            };
            if (!app.dispatch_dom_event(label, events::desktop_prepare_quit, std::move(detail), delivered)) {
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

void record_quit_reply(const fw::App& app, const std::string& label, const std::string& id, bool allowed,
                       const std::optional<fw::DocumentRef>& from) {
    bool awaited = false;
    std::size_t remaining = 0;
    host_state(app).open_request.with([&](std::optional<QuitRequest>& open) {
        if (!open || open->id != id || open->waiting.count(label) == 0) {
            return;
        }
        if (from) {
            auto asked = open->asked.find(label);
            if (asked == open->asked.end() || asked->second != *from) {
                return; // another document of the window, or another window: not the one asked
            }
        }
        open->waiting.erase(label);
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
            taken = std::exchange(open, std::nullopt);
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

void leave_quit_request(const fw::App& app, const std::string& label) {
    std::optional<std::string> stop_waiting;
    host_state(app).open_request.with([&](std::optional<QuitRequest>& open) {
        if (!open || open->waiting.count(label) == 0) {
            return;
        }
        if (open->window) {
            open.reset(); // the window's own close: nothing is left to close or refuse
        } else {
            stop_waiting = open->id;
        }
    });
    // The window's close-allowed mark, if any, was for it alone.
    host_state(app).close_allowed.with([&](std::set<std::string>& allowed) { allowed.erase(label); });
    if (stop_waiting) {
        // The request no longer waits for it; it goes ahead once the others allow it.
        record_quit_reply(app, label, *stop_waiting, true);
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
    return app.emit_to(controls_label, events::restart_ready, ready);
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
