// The URL Pattern's canonicalisation callbacks and its URLPatternInit processing.
#pragma once

#include <fw/result.hpp>
#include <fw/url_pattern.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace fw::pattern_detail {

// Each returns the component's canonical text or an error message. These functions serve both as
// encoding callbacks for compile_component and as steps of process_init.
Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
// With no protocol, or an empty one, the host is parsed under "https".
Result<std::string> canonicalize_hostname(std::string_view value, std::optional<std::string_view> protocol);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
// The protocol, when given, becomes the parser's scheme before the port is read.
Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// pattern keeps supplied text as written and escapes inherited base text. url canonicalises every
// value and also inherits username and password.
enum class InitType { pattern, url };

// "process a URLPatternInit"; `defaults` seeds every component (empty strings for matching).
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& defaults);

} // namespace fw::pattern_detail
