// The values one sign-in makes and the records it exchanges with the service.
#include "auth_broker/sign_in.hpp"

#include "auth_broker/strict_json.hpp"

#include "fw/base64.hpp"
#include "fw/random_id.hpp"

#include <array>

namespace nuvek {

namespace {

// The order fixes the indices `read_sign_in_return` uses: tenant, token, target.
constexpr std::array<RecordField, 3> return_fields{
    {{"tenant", FieldKind::text}, {"token", FieldKind::text}, {"target", FieldKind::text}}};

} // namespace

std::string make_request_id() {
    // Each call draws two fresh UUIDs, so a sign-in's request id and proof, made by two separate
    // calls, differ.
    return fw::uuid_v4_simple() + fw::uuid_v4_simple();
}

std::string proof_challenge(std::string_view proof) {
    const fw::Sha256Digest digest = fw::sha256(proof);
    // The 32 digest bytes are read as chars for the encoder and come out as 43 unpadded base64url
    // characters.
    return fw::base64url_encode_unpadded(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string browser_sign_in_url(const fw::Url& url, const std::string& request_id,
                                const std::string& challenge) {
    std::string text = url.href();
    std::string fragment;
    if (const auto f = url.fragment()) {
        fragment = "#" + std::string(*f);
        text.resize(text.size() - fragment.size());
    }
    // Appended to the query as it stands, the way a form serializer extends it: "&" after a
    // non-empty query, "?" first when there is none.
    const auto query = url.query();
    if (!query) {
        text += '?';
    } else if (!query->empty()) {
        text += '&';
    }
    text +=
        fw::form_urlencoded_serialize({{"desktop_request", request_id}, {"desktop_challenge", challenge}});
    return text + fragment;
}

std::string exchange_body(const std::string& request_id, const std::string& proof, const std::string& slug) {
    // The keys are written in a fixed order (id, kind, proof, tenant), with each value escaped by
    // `append_json_string`.
    std::string out = "{\"id\":";
    append_json_string(out, request_id);
    out += ",\"kind\":\"desktop\",\"proof\":";
    append_json_string(out, proof);
    out += ",\"tenant\":";
    append_json_string(out, slug);
    out += '}';
    return out;
}

std::optional<SignInReturn> read_sign_in_return(std::string_view text) {
    auto values = read_record(text, return_fields);
    if (!values) {
        return std::nullopt;
    }
    auto& v = *values;
    return SignInReturn{v[0].get<std::string>(), v[1].get<std::string>(), v[2].get<std::string>()};
}

} // namespace nuvek
