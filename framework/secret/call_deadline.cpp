#include "call_deadline.hpp"

namespace fw::secret_detail {

CallDeadline::CallDeadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this, timeout] {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, timeout, [this] { return finished_; })) {
            expired_ = true;
            // Thread-safe: the pending D-Bus call sees the cancellation from its own context.
            g_cancellable_cancel(cancellable_.get());
        }
    });
}

CallDeadline::~CallDeadline() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake_.notify_one();
    timer_.join();
}

} // namespace fw::secret_detail
