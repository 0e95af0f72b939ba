/*
 * Reads the service's records strictly. A text starting with a UTF-8 byte-order mark is refused
 * before parsing. `read_record` runs a SAX handler that keeps only the named fields of a top-level
 * object, or the elements of a top-level array by position. It fails on a repeated known member, a
 * non-string text field, a scalar top level, an array too long or too short, or a missing member.
 * Values inside a kept field are rebuilt in full, and unknown members are parsed but dropped;
 * `read_json_value` and `append_json_string` cover plain values and string escaping.
 */
#include "auth_broker/strict_json.hpp"

#include <algorithm>

namespace nuvek {

namespace {

using json = nlohmann::json;

bool starts_with_bom(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF";
}

class RecordSax : public nlohmann::json_sax<json> {
public:
    explicit RecordSax(std::span<const RecordField> fields) : fields_(fields), values_(fields.size()) {}

    bool null() override { return on_value(json(nullptr), false); }
    bool boolean(bool value) override { return on_value(json(value), false); }
    bool number_integer(number_integer_t value) override { return on_value(json(value), false); }
    bool number_unsigned(number_unsigned_t value) override { return on_value(json(value), false); }
    bool number_float(number_float_t value, const string_t&) override { return on_value(json(value), false); }
    bool string(string_t& value) override { return on_value(json(std::move(value)), false); }
    // Binary values never come from JSON text input; returning false ends the parse as a failure.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return on_value(json::object(), true); }
    bool start_array(std::size_t) override { return on_value(json::array(), true); }
    bool key(string_t& name) override {
        // Inside a kept value the key is stored so `on_value` can place the next value. At the
        // outer level a known name picks its slot, a second use of it fails the parse, and an
        // unknown name clears the slot so its value is dropped.
        if (open_.size() > 1) {
            key_ = std::move(name);
            return true;
        }
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].name == name) {
                if (values_[i]) {
                    return false; // a repeated member
                }
                slot_ = i;
                return true;
            }
        }
        slot_.reset();
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    std::optional<std::vector<json>> take() {
        // Once `complete_` is set, every slot holds a value, so the dereferences below cannot meet
        // an empty optional.
        if (!complete_) {
            return std::nullopt;
        }
        std::vector<json> out;
        out.reserve(values_.size());
        for (auto& value : values_) {
            out.push_back(std::move(*value));
        }
        return out;
    }

private:
    // Every value, scalar or an opening container (then still empty).
    bool on_value(json value, bool container) {
        const bool object = value.is_object();
        const std::size_t depth = open_.size();
        if (depth == 0) {
            // A top-level scalar such as `42` fails, since a record must be an object or an array.
            if (!container) {
                return false;
            }
        } else if (depth == 1) {
            std::optional<std::size_t> target;
            if (open_[0]) {
                target = slot_;
                slot_.reset();
            } else if (count_ == fields_.size()) {
                return false; // an array that is too long
            } else {
                target = count_++;
            }
            if (target) {
                // A text field given a number or a container, for example `"tenant":1`, fails the
                // whole record.
                if (fields_[*target].kind == FieldKind::text && !value.is_string()) {
                    return false;
                }
                values_[*target] = std::move(value);
                if (container) {
                    // `values_` is sized once in the constructor and never resized, so this
                    // pointer stays valid while the value is built.
                    stack_.push_back(&*values_[*target]);
                }
            }
        } else if (!stack_.empty()) {
            json& parent = *stack_.back();
            json* placed = nullptr;
            if (parent.is_object()) {
                placed = &(parent[key_] = std::move(value)); // a repeated name keeps its last value
            } else {
                parent.push_back(std::move(value));
                placed = &parent.back();
            }
            if (container) {
                stack_.push_back(placed);
            }
        }
        if (container) {
            open_.push_back(object);
        }
        return true;
    }

    bool close() {
        // Closing the outer container settles completeness. An object needs every slot filled, and
        // an array needs exactly as many elements as fields; returning false ends the parse as a
        // failure.
        if (open_.size() == 1) {
            complete_ =
                open_[0] ? std::all_of(values_.begin(), values_.end(), [](auto& v) { return v.has_value(); })
                         : count_ == fields_.size();
            open_.pop_back();
            return complete_;
        }
        // Only kept containers were pushed onto `stack_`, and the stack is empty while a dropped
        // member is parsed, so a close there has nothing to pop.
        if (!stack_.empty()) {
            stack_.pop_back();
        }
        open_.pop_back();
        return true;
    }

    std::span<const RecordField> fields_;
    std::vector<std::optional<json>> values_;
    std::vector<bool> open_;          // the open containers, outermost first: true for an object
    std::optional<std::size_t> slot_; // the field named by the last key of the outer object
    std::size_t count_ = 0;           // elements of the outer array so far
    std::vector<json*> stack_;        // the open containers of the field value being kept
    std::string key_;                 // the last key inside a kept value
    bool complete_ = false;
};

} // namespace

std::optional<std::vector<json>> read_record(std::string_view text, std::span<const RecordField> fields) {
    if (starts_with_bom(text)) {
        return std::nullopt;
    }
    RecordSax sax(fields);
    // Passing `true` for strict rejects text after the record, and `false` for comments refuses
    // JSON comments.
    if (!json::sax_parse(text, &sax, json::input_format_t::json, true, false)) {
        return std::nullopt;
    }
    return sax.take();
}

std::optional<json> read_json_value(std::string_view text) {
    if (starts_with_bom(text)) {
        return std::nullopt;
    }
    // With exceptions turned off, a parse error gives a discarded value instead of throwing.
    json value = json::parse(text, nullptr, false, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

void append_json_string(std::string& out, std::string_view text) {
    // Dumping a JSON string yields the quoted, escaped text. It throws on invalid UTF-8, which
    // `serialize_session` catches.
    out += json(std::string(text)).dump();
}

} // namespace nuvek
