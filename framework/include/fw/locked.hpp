// A value behind its own mutex. A lock whose holder throws is poisoned, and a poisoned lock is an
// internal fault: the process ends instead of carrying on with half-changed state.
#pragma once

#include "fw/fatal.hpp"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace fw {

template <typename T> class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    template <typename F> decltype(auto) with(F&& f) {
        std::lock_guard<std::mutex> guard(mutex_);
        try {
            return std::forward<F>(f)(value_);
        } catch (const std::exception& e) {
            fatal(std::string("poisoned lock: ") + e.what());
        } catch (...) {
            fatal("poisoned lock");
        }
    }

    T copy() {
        return with([](T& v) { return v; });
    }

    // For checks in tests: whether some thread holds the lock at this instant.
    bool held() {
        if (mutex_.try_lock()) {
            mutex_.unlock();
            return false;
        }
        return true;
    }

private:
    std::mutex mutex_;
    T value_{};
};

} // namespace fw
