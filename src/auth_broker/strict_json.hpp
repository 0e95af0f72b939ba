// Readers that take a JSON text only in the exact shapes the broker accepts, on the JSON library's
// SAX interface: the library's own reader would merge repeated members and accept a byte-order mark.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvek {

enum class FieldKind { text, any };

struct RecordField {
    std::string_view name;
    FieldKind kind;
};

// A record: either an object in which every field occurs exactly once, in any order (other members
// are skipped whatever their values), or an array of exactly one value per field, in field order.
// Text fields must be JSON strings. White space may surround the value; nothing else may follow.
// The values come back in field order.
std::optional<std::vector<nlohmann::json>> read_record(std::string_view text,
                                                       std::span<const RecordField> fields);

// Any one JSON value, surrounded by nothing but white space. Repeated member names keep the last.
std::optional<nlohmann::json> read_json_value(std::string_view text);

// Appends `text` as a JSON string: quotation mark, reverse solidus and control characters escaped,
// everything else left as UTF-8. Text that is not UTF-8 throws nlohmann::json::type_error.
void append_json_string(std::string& out, std::string_view text);

} // namespace nuvek
