// A deadline for one exchange with the Secret Service: a timer thread cancels the exchange's
// GCancellable when the time is up, so a service that never answers cannot hold the caller forever.
#pragma once

#include "glib_ptr.hpp"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace fw::secret_detail {

class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds timeout);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }
    bool expired() const { return expired_.load(); }

private:
    g_object_ptr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::atomic<bool> expired_{false};
    std::thread timer_;
};

} // namespace fw::secret_detail
