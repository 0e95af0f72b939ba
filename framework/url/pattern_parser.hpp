// The URL Pattern's pattern-string parser, and the regular expression and pattern string that a part
// list stands for.
#pragma once

#include <fw/result.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::pattern_detail {

// Both wildcard kinds have regexps of their own, declared below: kFullWildcardRegexp and
// segment_wildcard_regexp.
enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type = PartType::fixed_text;
    std::string value;
    Modifier modifier = Modifier::none;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct PatternOptions {
    std::string delimiter; // one code point or empty
    std::string prefix;    // one code point or empty
    bool ignore_case = false;
};

PatternOptions default_options();
PatternOptions hostname_options();
PatternOptions pathname_options();

using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

// encode returns Result<std::string>, so it can report a failure as well as give the encoded text.
Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               const EncodingCallback& encode);

struct RegexpAndNames {
    std::string regexp;
    std::vector<std::string> names;
};
// Both generators read the same part list and options, so one list from parse_pattern_string
// yields both its regexp with names and its pattern string.
RegexpAndNames generate_regexp_and_names(const std::vector<Part>& parts, const PatternOptions& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);
std::string segment_wildcard_regexp(const PatternOptions& options);
// Matches any character run, delimiters included; the segment form depends on the options instead.
inline constexpr std::string_view kFullWildcardRegexp = ".*";

} // namespace fw::pattern_detail
