// The host side of the page-to-host bridge: decode, check the key, the caller and its grants,
// then hand the call to the framework's or the application's command handler.
#include "app_core.hpp"
#include "bridge_pieces.hpp"
#include "invocation_state.hpp"

#include <asio/post.hpp>

#include <cstdio>

namespace fw {

namespace {

// A call up to this size is decoded where it arrives when none of its window's messages waits: a
// fraction of a millisecond. A longer one (tens of megabytes take seconds) is decoded elsewhere, so
// that no page holds the main thread and every window's calls keep being answered meanwhile.
constexpr std::size_t inline_decode_bytes = 64u * 1024u;
// What may wait to be decoded: a window's calls (a long call always goes when none of the window's
// waits), and every window's together.
constexpr std::size_t max_window_decoding_bytes = max_bridge_message_bytes;
constexpr std::size_t max_decoding_bytes = 3 * max_bridge_message_bytes;

// Answers the window's messages whose turn has come, in the order they came.
void run_ready_turns(WindowRecord& record) {
    while (!record.bridge_turns.empty() && record.bridge_turns.front()->ready) {
        std::shared_ptr<BridgeTurn> turn = std::move(record.bridge_turns.front());
        record.bridge_turns.pop_front();
        turn->finish();
    }
}

// Lets go of something that may be large (a call's arguments) off the main thread: freeing two
// million members would hold it for a while too.
template <typename T> void release_elsewhere(AppCore& core, T value) {
    asio::post(core.bridge_decoder,
               [value = std::make_shared<T>(std::move(value))]() mutable { value.reset(); });
}

} // namespace

std::string bridge_ok(const nlohmann::ordered_json& value) {
    nlohmann::ordered_json reply = {{"ok", true}, {"value", value}};
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bridge_error(const std::string& message) {
    nlohmann::json reply = {{"ok", false}, {"error", message}};
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppCore::on_page_message(const std::string& label, std::string_view message,
                              std::function<void(std::string)> reply) {
    // Answers may come from any thread; the web view takes them on the main thread.
    Backend* be = backend.get();
    std::function<void(std::string)> send = [be, reply = std::move(reply)](std::string text) {
        (void)run_on_main_thread(*be, [reply, text = std::move(text)]() mutable { reply(std::move(text)); });
    };
    std::shared_ptr<WindowRecord> record = window(label);
    // An answer known at once still waits for those of the window's earlier messages.
    auto answer = [&record, &send](std::string text) {
        if (!record || record->bridge_turns.empty()) {
            send(std::move(text));
            return;
        }
        auto turn = std::make_shared<BridgeTurn>();
        turn->ready = true;
        turn->finish = [send, text = std::move(text)]() { send(text); };
        record->bridge_turns.push_back(std::move(turn));
    };
    Result<std::string_view> body = bridge_message_body(message, bridge_key);
    if (!body) {
        answer(bridge_error(body.error()));
        return;
    }
    // A long call comes in pieces; each but the last is acknowledged once it is kept.
    std::string whole;
    bool assembled = false;
    if (body->starts_with('*')) {
        if (!record) {
            send(bridge_error("the calling web view is not available"));
            return;
        }
        auto added = record->pieces.add(body->substr(1));
        if (!added) {
            answer(bridge_error(added.error()));
            return;
        }
        if (!*added) {
            answer(bridge_ok(nullptr));
            return;
        }
        whole = std::move(**added);
        assembled = true;
    }
    const std::string_view call = assembled ? std::string_view(whole) : *body;
    // The sender is judged against the document shown as its message came, not as its decoding ends.
    Result<std::string> shown = backend->url(label);
    const DocumentRef asked = record ? record->current_document() : DocumentRef{label, 0, 0};
    if (call.size() <= inline_decode_bytes && (!record || record->bridge_turns.empty())) {
        run_bridge_call(label, asked, decode_bridge_call(call), shown, send);
        return;
    }
    if (!record) {
        send(bridge_error("the calling web view is not available"));
        return;
    }
    // What waits to be decoded is bounded, per window and in all, before it is copied: a page that
    // sends hundreds of long calls at once is refused the ones beyond it. The first call of a
    // window, or of all, always goes.
    const std::size_t bytes = call.size();
    const bool window_full =
        record->decoding_bytes > 0 && bytes > max_window_decoding_bytes - record->decoding_bytes;
    const bool all_full = decoding_bytes > 0 && bytes > max_decoding_bytes - decoding_bytes;
    if (bytes > max_window_decoding_bytes || window_full || all_full) {
        answer(bridge_error("bridge busy: too many calls wait to be decoded"));
        return;
    }
    if (!assembled) {
        whole = std::string(call);
    }
    record->decoding_bytes += bytes;
    decoding_bytes += bytes;
    auto turn = std::make_shared<BridgeTurn>();
    record->bridge_turns.push_back(turn);
    if (!record->decoder) {
        record->decoder.emplace(asio::make_strand(runtime.blocking_pool()));
    }
    std::weak_ptr<AppCore> weak = self;
    // Runs on the main thread once the call is decoded (or could not be): the call takes its turn.
    auto decoded_then = [weak, label = std::string(label), asked, record, turn, bytes, send = std::move(send),
                         shown = std::move(shown)](std::shared_ptr<Result<BridgeCall>> decoded) {
        std::shared_ptr<AppCore> core = weak.lock();
        if (!core) {
            return;
        }
        turn->finish = [core = core.get(), label, asked, record, bytes, send, shown, decoded]() {
            record->decoding_bytes -= bytes;
            core->decoding_bytes -= bytes;
            core->run_bridge_call(label, asked, std::move(*decoded), shown, send);
        };
        turn->ready = true;
        run_ready_turns(*record);
    };
    asio::post(*record->decoder, [be, record, asked, decoded_then = std::move(decoded_then),
                                  whole = std::move(whole)]() mutable {
        std::shared_ptr<Result<BridgeCall>> decoded;
        try {
            // A call whose document has ended meanwhile is not worth decoding: it runs no command.
            decoded = std::make_shared<Result<BridgeCall>>(
                record->document.load() == asked.document
                    ? decode_bridge_call(whole)
                    : Result<BridgeCall>(
                          error("the calling document is no longer shown in window " + asked.label)));
        } catch (...) {
            // (out of memory): refused like any call that does not decode, below
        }
        std::string().swap(whole); // the call holds what it needs of it
        try {
            if (!decoded) {
                decoded = std::make_shared<Result<BridgeCall>>(error("malformed bridge message"));
            }
            (void)be->post([decoded_then = std::move(decoded_then), decoded]() { decoded_then(decoded); });
        } catch (...) {
            // The loop is gone, or no memory is left to tell it: nothing can answer any more.
        }
    });
}

void AppCore::run_bridge_call(const std::string& label, const DocumentRef& asked, Result<BridgeCall> decoded,
                              const Result<std::string>& shown,
                              const std::function<void(std::string)>& send) {
    if (!decoded) {
        send(bridge_error(decoded.error()));
        return;
    }
    auto refuse = [&](const std::string& text) {
        send(bridge_error(text));
        release_elsewhere(*this, std::move(decoded->args));
    };
    std::string command = std::move(decoded->command);
    if (!shown) {
        refuse("the calling web view is not available");
        return;
    }
    // Judged by the document that sent the call, which must still be the one the window shows: a
    // page's calls still queued when the window moved on to another document (or the window went,
    // and another was built under its label) are refused, and run no command.
    const std::string& sender = decoded->sender_url;
    if (sender != *shown || current_document(label) != asked) {
        refuse("the calling document is no longer shown in window " + label);
        return;
    }
    bool local = identity.is_app_page(sender);
    if (!call_permitted(context.grants, command, label, sender, local)) {
        refuse("command " + command + " not allowed for window " + label);
        return;
    }
    nlohmann::json args = std::move(decoded->args);
    auto state = std::make_shared<InvocationState>(handle(), command, label, std::move(args), send);
    state->page_url = std::move(decoded->sender_url);
    state->document = asked;
    bool answered = false;
    {
        Invocation call(state);
        auto fw_command = framework_commands.find(command);
        bool handled = false;
        if (fw_command != framework_commands.end()) {
            fw_command->second(call);
            handled = true;
        } else if (command_handler) {
            handled = command_handler(call);
        }
        if (!handled && !call.answered()) {
            state->release_silently = true;
            state->answer(bridge_error("command " + command + " not found"));
        }
        answered = call.answered();
    }
    // The arguments of an answered call that nobody else holds are let go of elsewhere; the rest of
    // the call stays here, where its last copy may answer (in its window's order) and let go of the
    // application.
    if (answered && state.use_count() == 1) {
        release_elsewhere(*this, std::move(state->args));
    }
}

void AppCore::on_document_replaced(const std::string& label) {
    // A long call of the document that went can never be finished, nor any of its calls still
    // waiting: they are let go of now.
    if (std::shared_ptr<WindowRecord> record = window(label)) {
        end_document(*record);
    }
}

} // namespace fw
