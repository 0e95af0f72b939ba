// Reading one answer of the update feed.
#include "fw/updater.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace fw {
namespace {

using nlohmann::json;

// Parses the body, refusing a member name repeated at the top level: which of two "url" members
// wins would otherwise be the parser's choice.
std::optional<json> parse_feed_object(std::string_view body) {
    std::set<std::string> names;
    bool repeated = false;
    // Key events at depth 1 are the member names of the top-level object; names inside nested
    // objects come deeper and may repeat.
    const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth == 1 && event == json::parse_event_t::key &&
            !names.insert(parsed.get<std::string>()).second) {
            repeated = true;
        }
        // Returning true keeps every parsed value; the callback only watches.
        return true;
    };
    // With exceptions off, a syntax error yields a discarded value instead of throwing.
    json value = json::parse(body, watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object() || repeated) {
        return std::nullopt;
    }
    return value;
}

// An optional text member: absent or null gives the empty text, another type is an error.
bool optional_text(const json& object, const char* name, std::string& out) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

const std::string* required_text(const json& object, const char* name) {
    const auto it = object.find(name);
    // Absent and non-string members both give nullptr. The pointer refers into the parsed feed.
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

} // namespace

CheckResult read_feed_answer(long status, std::string_view body, const Semver& current) {
    // 204 means the feed has nothing newer, and no body is read.
    if (status == 204) {
        return NoUpdate{};
    }
    if (status != 200) {
        return error("update feed answered status " + std::to_string(status));
    }
    const auto feed = parse_feed_object(body);
    if (!feed) {
        return error("update feed answer is not one JSON object");
    }
    const std::string* version = required_text(*feed, "version");
    const auto parsed = version ? parse_semver(*version) : std::nullopt;
    if (!parsed) {
        return error("update feed gives no valid \"version\"");
    }
    const std::string* url = required_text(*feed, "url");
    if (!url || !url->starts_with("https://") || url->size() == 8) {
        return error("update feed gives no https \"url\"");
    }
    const std::string* signature = required_text(*feed, "signature");
    if (!signature || signature->empty()) {
        return error("update feed gives no \"signature\"");
    }
    Update update;
    // These members are checked before the version comparison, so a malformed answer is an error
    // even when it offers nothing newer.
    if (!optional_text(*feed, "notes", update.body) || !optional_text(*feed, "pub_date", update.date)) {
        return error("update feed gives \"notes\" or \"pub_date\" that is not text");
    }
    // Only a strictly greater precedence is an update; with current 1.2.0, a feed giving 1.2.0
    // yields NoUpdate.
    if (compare_precedence(*parsed, current) != std::strong_ordering::greater) {
        return NoUpdate{};
    }
    update.version = *version;
    update.current_version = current.to_string();
    update.url = *url;
    update.signature = *signature;
    return update;
}

} // namespace fw
