// Objects a page holds by number (an update found, its verified package): each belongs to the
// document that was given it. Another document cannot use or close it (the next document of a
// window counts from where the last left off, but must not reach what it held), and what documents
// that are gone still hold is let go of as new objects come.
#pragma once

#include "fw/document.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace fw {

template <typename... Types> class DocumentResources {
public:
    // `still_shown` tells whether a document is still the one its window shows.
    template <typename T>
    std::uint64_t add(const DocumentRef& owner, T value,
                      const std::function<bool(const DocumentRef&)>& still_shown) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            it = still_shown(it->second.first) ? std::next(it) : entries_.erase(it);
        }
        std::uint64_t id = next_++;
        if (still_shown(owner)) { // for a document already gone it is let go of at once
            entries_.emplace(id, std::make_pair(owner, std::variant<Types...>(std::move(value))));
        }
        return id;
    }

    template <typename T> std::optional<T> get(const DocumentRef& asking, std::uint64_t id) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.first != asking ||
            !std::holds_alternative<T>(it->second.second)) {
            return std::nullopt;
        }
        return std::get<T>(it->second.second);
    }

    bool close(const DocumentRef& asking, std::uint64_t id) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.first != asking) {
            return false;
        }
        entries_.erase(it);
        return true;
    }

    std::size_t size() {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_.size();
    }

private:
    std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::pair<DocumentRef, std::variant<Types...>>> entries_;
};

} // namespace fw
