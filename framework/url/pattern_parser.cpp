/*
 * Turns one component's pattern text into a list of Parts: fixed text, or a group with an optional
 * prefix, suffix and modifier. From those parts it builds either an anchored regular expression
 * with group names or a normalised pattern string. PatternParser walks strictly tokenised input
 * once. It gathers adjacent literal text in pending_fixed_ and flushes it as one part before each
 * group, so part order follows the text. Every literal, prefix and suffix passes through the
 * encoding callback. The options' delimiter bounds segment wildcards, and their prefix is the one
 * character a following group may absorb.
 */
#include "pattern_parser.hpp"

#include "pattern_tokenizer.hpp"

#include <algorithm>

namespace fw::pattern_detail {

PatternOptions default_options() {
    return {};
}
PatternOptions hostname_options() {
    return {".", "", false};
}
PatternOptions pathname_options() {
    return {"/", "/", false};
}

// Backslash-escapes regular-expression syntax, so "a.b" becomes "a\.b".
std::string escape_regexp_string(std::string_view input) {
    std::string out;
    for (char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

// Backslash-escapes pattern syntax, so "a:b" becomes "a\:b", while '/' and '.' pass unchanged.
std::string escape_pattern_string(std::string_view input) {
    std::string out;
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

// Builds a lazy run of non-delimiter characters. Delimiter "/" gives "[^\/]+?", and an empty
// delimiter gives "[^]+?", which matches any character.
std::string segment_wildcard_regexp(const PatternOptions& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

namespace {

std::string_view modifier_text(Modifier m) {
    switch (m) {
    case Modifier::zero_or_more:
        return "*";
    case Modifier::optional:
        return "?";
    case Modifier::one_or_more:
        return "+";
    case Modifier::none:
        break;
    }
    return "";
}

class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const PatternOptions& options, const EncodingCallback& encode)
        : tokens_(std::move(tokens)), encode_(encode), options_(options),
          segment_wildcard_(segment_wildcard_regexp(options)) {}

    // A single character token directly before a name, regexp or asterisk is a candidate prefix.
    // It is kept only if it equals options_.prefix; any other character returns to fixed text.
    // Under pathname options, "/:id" gives prefix "/", but "-:id" gives fixed "-" then an
    // unprefixed group.
    Result<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            const Token* char_token = try_consume(TokenType::character);
            const Token* name_token = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token != nullptr || regexp_or_wildcard != nullptr) {
                std::string prefix = char_token != nullptr ? char_token->value : "";
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_fixed_ += prefix;
                    prefix.clear();
                }
                // Flushing first keeps the fixed text ahead of the group in parts_.
                if (!maybe_add_pending()) {
                    return error(message_);
                }
                const Token* modifier = try_consume_modifier();
                if (!add_part(prefix, name_token, regexp_or_wildcard, "", modifier)) {
                    return error(message_);
                }
                continue;
            }
            const Token* fixed = char_token;
            if (fixed == nullptr) {
                fixed = try_consume(TokenType::escaped_char);
            }
            if (fixed != nullptr) {
                pending_fixed_ += fixed->value;
                continue;
            }
            // A braced group reads prefix text, an optional name or regexp, and suffix text, then
            // requires '}' and allows a modifier. For example, "{.:ext}?" gives an optional group
            // with prefix ".".
            if (try_consume(TokenType::open) != nullptr) {
                std::string prefix = consume_text();
                name_token = try_consume(TokenType::name);
                regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
                std::string suffix = consume_text();
                if (try_consume(TokenType::close) == nullptr) {
                    return error("Missing '}' in the pattern.");
                }
                const Token* modifier = try_consume_modifier();
                if (!add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier)) {
                    return error(message_);
                }
                continue;
            }
            if (!maybe_add_pending()) {
                return error(message_);
            }
            // After literals and groups, only the end token may follow. Any other token, such as a
            // stray modifier or '}', is an error.
            if (try_consume(TokenType::end) == nullptr) {
                return error("Unexpected '" + tokens_[index_].value + "' in the pattern.");
            }
        }
        return std::move(parts_);
    }

private:
    // Returns a pointer into tokens_ and advances. The pointer stays valid because tokens_ is
    // never changed after construction.
    const Token* try_consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type) {
            return nullptr;
        }
        return &tokens_[index_++];
    }
    const Token* try_consume_modifier() {
        const Token* t = try_consume(TokenType::other_modifier);
        return t != nullptr ? t : try_consume(TokenType::asterisk);
    }
    // '*' becomes a full wildcard only when no name precedes it. After a name, it is left for
    // try_consume_modifier, so ":id*" repeats a segment wildcard.
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::regexp);
        if (name_token == nullptr && t == nullptr) {
            t = try_consume(TokenType::asterisk);
        }
        return t;
    }
    std::string consume_text() {
        std::string out;
        while (true) {
            const Token* t = try_consume(TokenType::character);
            if (t == nullptr) {
                t = try_consume(TokenType::escaped_char);
            }
            if (t == nullptr) {
                return out;
            }
            out += t->value;
        }
    }
    bool encode(std::string_view text, std::string& out) {
        auto r = encode_(text);
        if (!r) {
            message_ = r.error();
            return false;
        }
        out = std::move(r.value());
        return true;
    }
    bool maybe_add_pending() {
        if (pending_fixed_.empty()) {
            return true;
        }
        Part part;
        if (!encode(pending_fixed_, part.value)) {
            return false;
        }
        pending_fixed_.clear();
        parts_.push_back(std::move(part));
        return true;
    }

    // The modifier maps from its token text, and any modifier other than '?' or '*' becomes
    // one_or_more.
    bool add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                  const std::string& suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token != nullptr) {
            modifier = modifier_token->value == "?"   ? Modifier::optional
                       : modifier_token->value == "*" ? Modifier::zero_or_more
                                                      : Modifier::one_or_more;
        }
        // A braced group with no name, regexp or modifier is plain text, so "{abc}" parses like
        // "abc".
        if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::none) {
            pending_fixed_ += prefix;
            return true;
        }
        if (!maybe_add_pending()) {
            return false;
        }
        // A modified group without name or regexp becomes a modified fixed part, as in "{abc}?".
        // An empty one such as "{}?" adds nothing.
        if (name_token == nullptr && regexp_or_wildcard == nullptr) {
            if (prefix.empty()) {
                return true;
            }
            Part part;
            part.modifier = modifier;
            if (!encode(prefix, part.value)) {
                return false;
            }
            parts_.push_back(std::move(part));
            return true;
        }
        std::string regexp_value;
        if (regexp_or_wildcard == nullptr) {
            regexp_value = segment_wildcard_;
        } else if (regexp_or_wildcard->type == TokenType::asterisk) {
            regexp_value = kFullWildcardRegexp;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        Part part;
        part.type = PartType::regexp;
        part.modifier = modifier;
        // A regexp equal to the generated wildcard text is stored as that wildcard type with an
        // empty value, so explicit and implicit wildcards compare alike.
        if (regexp_value == segment_wildcard_) {
            part.type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcardRegexp) {
            part.type = PartType::full_wildcard;
            regexp_value.clear();
        }
        part.value = std::move(regexp_value);
        if (name_token != nullptr) {
            part.name = name_token->value;
        } else {
            // Unnamed groups are numbered "0", "1" and so on in order of appearance.
            // generate_pattern_string relies on this leading digit to tell them from custom names.
            part.name = std::to_string(next_numeric_name_++);
        }
        if (std::any_of(parts_.begin(), parts_.end(), [&](const Part& p) { return p.name == part.name; })) {
            message_ = "Duplicate group name '" + part.name + "' in the pattern.";
            return false;
        }
        if (!encode(prefix, part.prefix) || !encode(suffix, part.suffix)) {
            return false;
        }
        parts_.push_back(std::move(part));
        return true;
    }

    std::vector<Token> tokens_;
    // Held by reference, so the callback and options must outlive the parser. parse_pattern_string
    // keeps both alive for the whole run.
    const EncodingCallback& encode_;
    const PatternOptions& options_;
    std::string segment_wildcard_;
    std::vector<Part> parts_;
    std::string pending_fixed_;
    std::size_t index_ = 0;
    int next_numeric_name_ = 0;
    std::string message_;
};

} // namespace

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               const EncodingCallback& encode) {
    auto tokens = tokenize(input, TokenizePolicy::strict);
    if (!tokens) {
        return error(tokens.error());
    }
    return PatternParser(std::move(tokens.value()), options, encode).run();
}

// Builds "^...$" from the parts and records one group name for each non-fixed part, in order.
RegexpAndNames generate_regexp_and_names(const std::vector<Part>& parts, const PatternOptions& options) {
    RegexpAndNames out;
    std::string& r = out.regexp;
    r = "^";
    for (const Part& part : parts) {
        const std::string_view mod = modifier_text(part.modifier);
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                r += escape_regexp_string(part.value);
            } else {
                // Modified fixed text is wrapped without capturing, so "{ab}?" gives "(?:ab)?".
                r += "(?:" + escape_regexp_string(part.value) + ")";
                r += mod;
            }
            continue;
        }
        out.names.push_back(part.name);
        std::string value = part.value;
        if (part.type == PartType::segment_wildcard) {
            value = segment_wildcard_regexp(options);
        } else if (part.type == PartType::full_wildcard) {
            value = kFullWildcardRegexp;
        }
        const bool single = part.modifier == Modifier::none || part.modifier == Modifier::optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single) {
                r += "(" + value + ")";
                r += mod;
            } else {
                // A repeated group with no prefix or suffix captures the whole repetition:
                // "((?:V)+)", not "(V)+".
                r += "((?:" + value + ")";
                r += mod;
                r += ")";
            }
            continue;
        }
        const std::string prefix = escape_regexp_string(part.prefix);
        const std::string suffix = escape_regexp_string(part.suffix);
        if (single) {
            r += "(?:" + prefix + "(" + value + ")" + suffix + ")";
            r += mod;
            continue;
        }
        // A repeated group captures all occurrences together, with the suffix and prefix between
        // them. For prefix "/" and a segment wildcard V this gives "(?:\/((?:V)(?:\/(?:V))*))", so
        // "/a/b" captures "a/b". zero_or_more then makes the whole group optional.
        r += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix +
             ")";
        if (part.modifier == Modifier::zero_or_more) {
            r += "?";
        }
    }
    r += "$";
    return out;
}

namespace {

char32_t first_code_point(std::string_view s) {
    std::size_t length = 1;
    // An empty string yields 0, which the callers' validity check receives in that case.
    return s.empty() ? 0 : decode_code_point(s, 0, length);
}

bool ends_with_code_point(std::string_view s, std::string_view cp) {
    // An empty code point, such as an empty prefix option, never counts as a match.
    return !cp.empty() && s.ends_with(cp);
}

} // namespace

// Rebuilds pattern text from parts, adding braces wherever the bare form would parse back into
// different parts.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_pattern_string(part.value);
            } else {
                result += "{" + escape_pattern_string(part.value) + "}";
                result += modifier_text(part.modifier);
            }
            continue;
        }
        // Only custom names are written as ":name"; numbered groups print their regexp or wildcard
        // instead.
        const bool custom_name = !(part.name[0] >= '0' && part.name[0] <= '9');
        bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // A bare ":a" followed by text that starts with a name character, or by a numbered group,
        // would read back as one longer name or as ":a" with a regexp. So ":a" followed by fixed
        // "b" is written "{:a}b".
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == Modifier::none && next != nullptr && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::fixed_text) {
                needs_grouping =
                    !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
            } else {
                needs_grouping = next->name[0] >= '0' && next->name[0] <= '9';
            }
        }
        // If the preceding text ends with the prefix character, an unprefixed group is braced.
        // Otherwise that character would be read back as its prefix, so "/" plus ":id" is written
        // "/{:id}".
        if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
            previous->type == PartType::fixed_text && ends_with_code_point(previous->value, options.prefix)) {
            needs_grouping = true;
        }
        if (needs_grouping) {
            result += "{";
        }
        result += escape_pattern_string(part.prefix);
        if (custom_name) {
            result += ":" + part.name;
        }
        if (part.type == PartType::regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::full_wildcard) {
            // A bare "*" is used only where it cannot be read as a modifier of the previous group.
            // After ":a" with no modifier, the wildcard is written as its full regexp in
            // parentheses.
            if (!custom_name &&
                (previous == nullptr || previous->type == PartType::fixed_text ||
                 previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(";
                result += kFullWildcardRegexp;
                result += ")";
            }
        }
        // A suffix starting with a name character would extend the name, so it is escaped: ":id"
        // with suffix "x" gives "{:id\x}".
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) {
            result += "}";
        }
        result += modifier_text(part.modifier);
    }
    return result;
}

} // namespace fw::pattern_detail
