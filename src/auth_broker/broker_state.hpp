// The sign-in broker's managed state. Lock order: `pending` before the others; nothing takes
// `pending` or `finishing` while it holds `store_lock`.
#pragma once

#include "auth_broker/broker_services.hpp"

#include "fw/app.hpp"
#include "fw/locked.hpp"

#include <map>
#include <string>
#include <variant>

namespace nuvek {

struct BrokerState {
    fw::Locked<std::map<std::string, std::string>> pending;   // slug -> request id of the open sign-in
    fw::Locked<std::map<std::string, std::string>> finishing; // slug -> request id being saved
    fw::Locked<std::monostate> store_lock;                    // serialises credential-store access
    BrokerServices services;                                  // set before the first use, then only read
};

inline BrokerState& broker_state(const fw::App& app) {
    return app.state<BrokerState>();
}

} // namespace nuvek
