#include "app_config.hpp"

namespace nuvek {

const fw::AppIdentity& app_identity() {
    static const fw::AppIdentity identity = [] {
        fw::AppIdentity names;
        names.program = "nuvek";
        names.page_scheme = "nuvek";
        names.message_handler = "nuvek";
        names.script_world = "nuvek-bridge";
        names.page_api_global = "__NUVEK__";
        names.page_delivery_global = "__NUVEK_DELIVER__";
        names.temporary_file_tag = "nuvek";
        names.secret_schema = "space.zemcorp.nuvek.Credential";
#ifdef NUVEK_TEST_BUILD
        // Only a test build may open the control channel; the product does not even carry its name.
        names.test_control_variable = "NUVEK_TEST_CONTROL";
#endif
        return names;
    }();
    return identity;
}

} // namespace nuvek
