// The scripts of the page-to-host bridge, with the application's names filled in.
#pragma once

#include "fw/app_identity.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

// The page-side glue (the page's world; it holds no key).
std::string bridge_glue_script(const AppIdentity& identity);
// The bridge's end in its own script world, with this process's key filled in.
std::string bridge_world_script(const AppIdentity& identity, const std::string& key);

// The script that hands a page event's JSON to the page's listener `channel`, and the text every
// such script starts with.
std::string page_delivery_script(const AppIdentity& identity, std::uint64_t channel,
                                 std::string_view payload_json);
std::string page_delivery_prefix(const AppIdentity& identity);

} // namespace fw
