/*
 * Runs requests on one background thread that drives a libcurl multi handle. send queues a request
 * under the mutex and wakes the poll. The thread swaps the queue out, turns each entry into a
 * Transfer, adds it to the multi handle, and answers each completion with that transfer's finish.
 * Destroying the client sets stopping and wakes the thread, which aborts every request still in
 * flight or queued, then keeps aborting requests sent from those completions until the queue stays
 * empty, and marks the Core closed.
 */
#include "fw/http_client.hpp"

#include "curl_handles.hpp"
#include "transfer.hpp"

#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace fw {

using namespace http_detail;

namespace {

HttpError aborted(std::string_view reason) {
    return HttpError{HttpErrorKind::aborted, describe(HttpErrorKind::aborted, reason)};
}

struct Queued {
    HttpRequest request;
    std::function<void(HttpResult)> done;
};

// What the I/O thread shares with the client object. The thread holds it too, so a client dropped
// from one of its own callbacks (on the I/O thread) lets the thread finish on its own.
struct Core {
    HttpClientOptions options;
    MultiPtr multi;
    SlistPtr resolve;
    std::mutex mutex;
    std::vector<Queued> queue;
    bool stopping = false;
    bool closed = false; // the thread has answered its last request

    void run();
    void start(std::vector<Queued>& fresh,
               std::map<CURL*, std::pair<std::unique_ptr<Transfer>, Queued>>& active);
    void abort_remaining();
};

constexpr int kIdlePollMs = 10000; // libcurl's own timers wake the poll sooner when they are due

// The queue is swapped out under the lock and the callbacks run after it is released, because a
// done callback may call send, which takes the same mutex.
void Core::run() {
    std::map<CURL*, std::pair<std::unique_ptr<Transfer>, Queued>> active;
    for (;;) {
        std::vector<Queued> fresh;
        bool stop;
        {
            std::lock_guard lock(mutex);
            fresh.swap(queue);
            stop = stopping;
        }
        // Stop is checked before anything new starts, so requests taken in the same pass as the
        // stop are aborted, not started.
        if (stop) {
            for (auto& q : fresh) {
                q.done(aborted("the client was closed before the request was sent"));
            }
            break;
        }
        start(fresh, active);

        int running = 0;
        curl().multi_perform(multi.get(), &running);
        int left = 0;
        // A finished handle leaves the multi handle before its map node is extracted; the node,
        // holding the Transfer and its callback, is destroyed only after done has run, so the easy
        // handle outlives the completion.
        while (CURLMsg* msg = curl().multi_info_read(multi.get(), &left)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = msg->easy_handle;
            const CURLcode code = msg->data.result;
            curl().multi_remove_handle(multi.get(), easy);
            auto node = active.extract(easy);
            node.mapped().second.done(node.mapped().first->finish(code));
        }
        // Returns early on multi_wakeup from send or the destructor, or when libcurl's timers are
        // due; otherwise after 10 s.
        curl().multi_poll(multi.get(), nullptr, 0, kIdlePollMs, nullptr);
    }
    // In-flight transfers are removed and aborted here; their Transfers are destroyed with
    // `active` when run returns.
    for (auto& [easy, entry] : active) {
        curl().multi_remove_handle(multi.get(), easy);
        entry.second.done(aborted("the client was closed during the transfer"));
    }
    abort_remaining();
}

// A request that fails validation or configuration, or that the multi handle refuses, is answered
// at once and never enters `active`. The rest are keyed by their easy handle, which is how run
// finds them again from multi_info_read.
void Core::start(std::vector<Queued>& fresh,
                 std::map<CURL*, std::pair<std::unique_ptr<Transfer>, Queued>>& active) {
    for (auto& q : fresh) {
        auto made = Transfer::make(std::move(q.request), options, resolve.get());
        if (auto* error = std::get_if<HttpError>(&made)) {
            q.done(std::move(*error));
            continue;
        }
        auto transfer = std::move(std::get<std::unique_ptr<Transfer>>(made));
        CURL* easy = transfer->easy();
        const CURLMcode rc = curl().multi_add_handle(multi.get(), easy);
        if (rc != CURLM_OK) {
            q.done(
                HttpError{HttpErrorKind::other, describe(HttpErrorKind::other, curl().multi_strerror(rc))});
            continue;
        }
        active.emplace(easy, std::make_pair(std::move(transfer), std::move(q)));
    }
}

// Requests sent from the completions of aborted ones, until none come.
void Core::abort_remaining() {
    // closed is set under the lock that send checks, so once the queue is found empty, no later
    // send can enqueue; such a send answers its own request instead.
    for (;;) {
        std::vector<Queued> late;
        {
            std::lock_guard lock(mutex);
            if (queue.empty()) {
                closed = true;
                return;
            }
            late.swap(queue);
        }
        for (auto& q : late) {
            q.done(aborted("the client was closed before the request was sent"));
        }
    }
}

} // namespace

struct HttpClient::Impl {
    std::shared_ptr<Core> core;
    std::thread thread;
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
    (void)curl(); // loads and initialises libcurl, or throws
    auto core = std::make_shared<Core>();
    core->options = std::move(options);
    core->multi.reset(curl().multi_init());
    if (!core->multi) {
        throw std::bad_alloc();
    }
    for (const auto& entry : core->options.resolve) {
        slist_append(core->resolve, entry.c_str());
    }
    impl_->core = core;
    // The lambda holds the Core by shared_ptr, so the multi handle and resolve list stay alive for
    // the thread even after the client is gone.
    impl_->thread = std::thread([core] { core->run(); });
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(impl_->core->mutex);
        impl_->core->stopping = true;
    }
    curl().multi_wakeup(impl_->core->multi.get());
    // A thread cannot join itself. When the client is destroyed inside a completion, the thread is
    // detached instead and sees stopping on its next pass.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach(); // dropped from a completion; the thread ends after it returns
    } else {
        impl_->thread.join();
    }
}

void HttpClient::send(HttpRequest request, std::function<void(HttpResult)> done) {
    auto& core = *impl_->core;
    {
        std::lock_guard lock(core.mutex);
        if (!core.closed) {
            core.queue.push_back(Queued{std::move(request), std::move(done)});
            curl().multi_wakeup(core.multi.get());
            return;
        }
    }
    // Runs on the caller's thread, after the lock is released.
    done(aborted("the client was closed before the request was sent"));
}

} // namespace fw
