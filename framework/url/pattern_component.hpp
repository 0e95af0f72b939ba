// One compiled component of a URL pattern: its pattern string, PCRE2 expression and group names.
#pragma once

#include "pattern_parser.hpp"

#include <fw/result.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::pattern_detail {

struct CompiledRegexp; // owns the pcre2_code

struct Component {
    std::string pattern_string;
    std::shared_ptr<const CompiledRegexp> regexp;
    std::vector<std::string> group_names;
    bool has_regexp_groups = false;
};

Result<Component> compile_component(std::string_view input, const EncodingCallback& encode,
                                    const PatternOptions& options);

// On a match, one entry per group (none for a group that took no part); no value when it fails.
std::optional<std::vector<std::optional<std::string>>> exec_component(const Component& component,
                                                                      std::string_view input);

bool matches_special_scheme(const Component& protocol);

} // namespace fw::pattern_detail
