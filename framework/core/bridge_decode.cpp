#include "bridge_decode.hpp"

#include <vector>

namespace fw {

namespace {

using nlohmann::json;

constexpr std::size_t max_message_bytes = 64u * 1024u * 1024u;

// Compares in time independent of where the texts differ.
bool same_key(const std::string& a, const std::string& b) {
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

Result<BridgeCall> decode_bridge_message(std::string_view message, const std::string& key) {
    if (message.size() > max_message_bytes) {
        return error("bridge message too large");
    }
    MovingBuilder builder;
    const bool parsed_whole = json::sax_parse(message, &builder);
    json parsed = parsed_whole ? std::move(builder.root) : json(json::value_t::discarded);
    if (!parsed.is_object() || !parsed.contains("key") || !parsed["key"].is_string() ||
        !parsed.contains("cmd") || !parsed["cmd"].is_string() ||
        (parsed.contains("args") && !parsed["args"].is_object())) {
        return error("malformed bridge message");
    }
    if (!same_key(parsed["key"].get_ref<const std::string&>(), key)) {
        return error("bridge call refused");
    }
    BridgeCall call;
    call.command = parsed["cmd"].get<std::string>();
    call.args = parsed.contains("args") ? std::move(parsed["args"]) : json::object();
    return call;
}

} // namespace fw
