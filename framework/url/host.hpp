// Host parsing of the URL Standard: domains (through UTS #46), IPv4, IPv6 and opaque hosts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fw::url_detail {

// The serialised host, or none on failure. `is_opaque` is set for non-special URLs.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// UTS #46 ToASCII with the URL Standard's flags (beStrict false); none on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

} // namespace fw::url_detail
