// The names of a made-up application, so that the framework's tests show it uses the names it is
// given and none of its own.
#pragma once

#include "fw/app_identity.hpp"

namespace fw_test {

inline fw::AppIdentity demo_identity() {
    fw::AppIdentity names;
    names.program = "demo";
    names.page_scheme = "demo";
    names.message_handler = "demoHandler";
    names.script_world = "demo-world";
    names.page_api_global = "__DEMO__";
    names.page_delivery_global = "__DEMO_DELIVER__";
    names.temporary_file_tag = "demo";
    names.secret_schema = "org.example.demo.Credential";
    return names;
}

} // namespace fw_test
