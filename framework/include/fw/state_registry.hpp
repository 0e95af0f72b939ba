// Managed states, one value per type, registered before the application is built and never
// replaced. A second registration or a lookup of an unknown type is an internal fault.
#pragma once

#include "fw/fatal.hpp"

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace fw {

std::string type_name(const std::type_info& type);

class StateRegistry {
public:
    template <typename T> void manage(std::unique_ptr<T> value) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto key = std::type_index(typeid(T));
        if (entries_.count(key) != 0) {
            fatal("state for type '" + type_name(typeid(T)) + "' is already being managed");
        }
        entries_.emplace(key,
                         std::shared_ptr<void>(value.release(), [](void* p) { delete static_cast<T*>(p); }));
    }

    template <typename T> T& get() {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find(std::type_index(typeid(T)));
        if (it == entries_.end()) {
            fatal("state not managed for type '" + type_name(typeid(T)) + "'");
        }
        return *static_cast<T*>(it->second.get());
    }

private:
    std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> entries_;
};

} // namespace fw
