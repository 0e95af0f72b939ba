/*
 * Compiles one URL-pattern component into a PCRE2 expression and runs it against input text.
 * compile_component parses the pattern into parts, generates the anchored regular expression and
 * group names, and compiles the expression. It then stores the normalised pattern string beside
 * the compiled code. exec_component matches a whole input and returns the captured groups in
 * group-name order. The compiled code is owned by a non-copyable CompiledRegexp held through
 * shared_ptr, so copies of a Component share one pcre2_code, which is freed when the last copy
 * goes.
 */
#include "pattern_component.hpp"

#include "regexp_syntax.hpp"

#include <pcre2.h>

namespace fw::pattern_detail {

struct CompiledRegexp {
    pcre2_code* code = nullptr;
    explicit CompiledRegexp(pcre2_code* c) : code(c) {}
    CompiledRegexp(const CompiledRegexp&) = delete;
    CompiledRegexp& operator=(const CompiledRegexp&) = delete;
    ~CompiledRegexp() { pcre2_code_free(code); }
};

namespace {

struct CompileContextFree {
    void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// Approximates an ECMAScript expression with the "v" flag: UTF mode, '$' only at the very end,
// '.' not matching line terminators, \u{...} escapes and "[^]" for any character.
Result<std::shared_ptr<const CompiledRegexp>> compile_regexp(const std::string& source, bool ignore_case) {
    // Rejects constructs that PCRE2 would accept but that are not ECMAScript, before PCRE2 sees
    // the source.
    if (auto construct = non_ecmascript_construct(source)) {
        return error("Invalid regular expression /" + source + "/: " + *construct +
                     " is not ECMAScript syntax");
    }
    std::unique_ptr<pcre2_compile_context, CompileContextFree> context(pcre2_compile_context_create(nullptr));
    if (!context) {
        return error("Out of memory while compiling a URL pattern.");
    }
    // With PCRE2_NEWLINE_ANY, every Unicode newline sequence counts as a line terminator that '.'
    // does not match.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
    pcre2_set_compile_extra_options(context.get(), PCRE2_EXTRA_ALT_BSUX);
    std::uint32_t options =
        PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_NEVER_BACKSLASH_C;
    if (ignore_case) {
        options |= PCRE2_CASELESS;
    }
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options,
                                         &code, &offset, context.get());
    if (compiled == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        return error("Invalid regular expression /" + source +
                     "/: " + reinterpret_cast<const char*>(message));
    }
    return std::make_shared<const CompiledRegexp>(compiled);
}

} // namespace

Result<Component> compile_component(std::string_view input, const EncodingCallback& encode,
                                    const PatternOptions& options) {
    auto parts = parse_pattern_string(input, options, encode);
    if (!parts) {
        return error(parts.error());
    }
    RegexpAndNames generated = generate_regexp_and_names(*parts, options);
    auto regexp = compile_regexp(generated.regexp, options.ignore_case);
    if (!regexp) {
        return error(regexp.error());
    }
    Component component;
    component.pattern_string = generate_pattern_string(*parts, options);
    component.regexp = std::move(regexp.value());
    component.group_names = std::move(generated.names);
    // A component has regexp groups if any part is a custom regular expression; wildcard parts do
    // not count.
    for (const Part& part : *parts) {
        component.has_regexp_groups |= part.type == PartType::regexp;
    }
    return component;
}

std::optional<std::vector<std::optional<std::string>>> exec_component(const Component& component,
                                                                      std::string_view input) {
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create_from_pattern(component.regexp->code, nullptr));
    if (!data) {
        return std::nullopt;
    }
    // No anchoring flag is passed, so whole-input matching relies on the "^...$" that
    // generate_regexp_and_names adds. Any negative code, whether no match or an error, gives no
    // value.
    int rc = pcre2_match(component.regexp->code, reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(), 0,
                         0, data.get(), nullptr);
    if (rc < 0) {
        return std::nullopt;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::vector<std::optional<std::string>> groups;
    groups.reserve(component.group_names.size());
    for (std::size_t i = 1; i <= component.group_names.size(); ++i) {
        // Group i holds the value for group_names[i - 1]. Groups at or beyond rc, or marked
        // PCRE2_UNSET, did not take part in the match and become nullopt.
        if (static_cast<int>(i) >= rc || ovector[2 * i] == PCRE2_UNSET) {
            groups.emplace_back(std::nullopt);
        } else {
            groups.emplace_back(
                std::string(input.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i])));
        }
    }
    return groups;
}

// True if the protocol pattern matches any of the six special schemes. For example, "http{s}?"
// matches "http".
bool matches_special_scheme(const Component& protocol) {
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (exec_component(protocol, scheme)) {
            return true;
        }
    }
    return false;
}

} // namespace fw::pattern_detail
