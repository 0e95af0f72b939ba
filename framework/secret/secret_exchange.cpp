/*
 * Builds the schema and attribute table that identify one credential, and carries one exchange's
 * service connection and failure text. open() makes a private connection under the exchange's
 * cancellable and, on failure, stores the text that describe() composes.
 */
#include "secret_exchange.hpp"

namespace fw::secret_detail {

SecretSchema credential_schema(const std::string& name) {
    SecretSchema s{};
    s.name = name.c_str();
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    // SecretSchema s{} zeroes the attributes array, so the entry after "user" has a null name and
    // ends the list.
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
}

g_hash_table_ptr credential_attributes(const std::string& service, const std::string& user) {
    // No key or value destroy functions are given, so the table frees neither the literal keys nor
    // the borrowed c_str() values. The const_casts only fit the gpointer parameters.
    g_hash_table_ptr table{g_hash_table_new(g_str_hash, g_str_equal)};
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
    return table;
}

bool SecretExchange::open() {
    GErrorOut err;
    // A private instance rather than the process-wide one: a cancelled or broken connection of an
    // earlier exchange is never reused.
    service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                            cancellable(), err.out()));
    if (!service_) {
        error_ = describe("connecting to the Secret Service", err.get());
        return false;
    }
    return true;
}

std::string SecretExchange::describe(std::string_view what, const GError* error) const {
    std::string text(what);
    text += ": ";
    // The deadline is checked before the GError because a call cut short through the deadline's
    // cancellable fails with an error of its own, and that error does not name the timeout.
    if (deadline_.expired()) {
        text += "the Secret Service did not answer within " + std::to_string(timeout_.count()) + " ms";
    } else if (error != nullptr && error->message != nullptr) {
        text += error->message;
    } else {
        text += "unknown error";
    }
    return text;
}

} // namespace fw::secret_detail
