// Rejects the PCRE2 extensions that an ECMAScript expression with the "u"/"v" flag does not allow,
// so that a URL pattern PCRE2 would accept but a browser would refuse fails here too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fw::pattern_detail {

// A description of the first construct outside ECMAScript syntax, or none.
std::optional<std::string> non_ecmascript_construct(std::string_view source);

} // namespace fw::pattern_detail
