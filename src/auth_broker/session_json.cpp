// The `Session` record as the service writes it and as the broker hands it to a page.
#include "auth_broker/service_client.hpp"

#include "auth_broker/strict_json.hpp"

#include <array>

namespace nuvek {

namespace {

// The order fixes the indices `read_session` uses, `v[0]` to `v[4]`. An array-form record is
// matched against it position by position.
constexpr std::array<RecordField, 5> session_fields{{{"tenant", FieldKind::text},
                                                     {"token", FieldKind::text},
                                                     {"target", FieldKind::text},
                                                     {"expiresAt", FieldKind::text},
                                                     {"profile", FieldKind::any}}};

} // namespace

std::optional<Session> read_session(std::string_view text) {
    // A record comes back only when every field is present and every text field holds a string, so
    // the `get<std::string>` calls below cannot meet another type.
    auto values = read_record(text, session_fields);
    if (!values) {
        return std::nullopt;
    }
    auto& v = *values;
    return Session{v[0].get<std::string>(), v[1].get<std::string>(), v[2].get<std::string>(),
                   v[3].get<std::string>(), std::move(v[4])};
}

// The JSON is written by hand so the members always come in this order; `append_json_string`
// escapes each text.
fw::Result<std::string> serialize_session(const Session& session) {
    try {
        std::string out;
        out.reserve(128);
        out += "{\"tenant\":";
        append_json_string(out, session.tenant);
        out += ",\"token\":";
        append_json_string(out, session.token);
        out += ",\"target\":";
        append_json_string(out, session.target);
        out += ",\"expiresAt\":";
        append_json_string(out, session.expires_at);
        out += ",\"profile\":";
        out += session.profile.dump(); // object members in ascending byte order of their names
        out += '}';
        return out;
    } catch (const nlohmann::json::exception& e) {
        return fw::error(e.what());
    }
}

} // namespace nuvek
