#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace fw {

// Admits an event at `now` when fewer than `limit` were admitted within `window` before it, and
// counts it then; `admitted` holds the times of the admitted ones, oldest first.
inline bool admit_within(std::deque<std::chrono::steady_clock::time_point>& admitted, std::size_t limit,
                         std::chrono::steady_clock::duration window,
                         std::chrono::steady_clock::time_point now) {
    while (!admitted.empty() && now - admitted.front() >= window) {
        admitted.pop_front();
    }
    if (admitted.size() >= limit) {
        return false;
    }
    admitted.push_back(now);
    return true;
}

} // namespace fw
