#include "bridge_decode.hpp"

#include <string_view>
#include <vector>

namespace fw {

namespace {

using nlohmann::json;

// Compares in time independent of where the texts differ.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// Builds the value as the library's own parser does (a repeated member name keeps its last value),
// but moves each text out of the lexer instead of copying it: the library's builder holds a
// document's text twice until the parse ends.
class MovingBuilder : public nlohmann::json_sax<json> {
public:
    json root;

    bool null() override { return add(json(nullptr)); }
    bool boolean(bool value) override { return add(json(value)); }
    bool number_integer(number_integer_t value) override { return add(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
    bool string(string_t& value) override { return add(json(std::move(value))); }
    bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Where the next value goes: the root, the end of the open array, or the open object's key.
    json* place() {
        if (open_.empty()) {
            return &root;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(nullptr);
            return &parent.back();
        }
        return &parent[std::move(key_)];
    }
    bool add(json value) {
        *place() = std::move(value);
        return true;
    }
    bool open(json container) {
        json* at = place();
        *at = std::move(container);
        open_.push_back(at);
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<json*> open_;
    std::string key_;
};

} // namespace

Result<std::string_view> bridge_message_body(std::string_view message, const std::string& key) {
    if (message.size() > max_bridge_message_bytes) {
        return error("bridge message too large");
    }
    const std::size_t key_end = message.find('\n');
    if (key_end == std::string_view::npos || !same_key(message.substr(0, key_end), key)) {
        return error("bridge call refused");
    }
    return message.substr(key_end + 1);
}

Result<BridgeCall> decode_bridge_call(std::string_view body) {
    const std::size_t url_end = body.find('\n');
    if (url_end == std::string_view::npos || url_end == 0) {
        return error("malformed bridge message");
    }
    BridgeCall call;
    call.sender_url = std::string(body.substr(0, url_end));
    MovingBuilder builder;
    const bool parsed_whole = json::sax_parse(body.substr(url_end + 1), &builder);
    json parsed = parsed_whole ? std::move(builder.root) : json(json::value_t::discarded);
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string() ||
        (parsed.contains("args") && !parsed["args"].is_object())) {
        return error("malformed bridge message");
    }
    call.command = parsed["cmd"].get<std::string>();
    call.args = parsed.contains("args") ? std::move(parsed["args"]) : json::object();
    return call;
}

} // namespace fw
