// IPv4 and IPv6 address parsing and serialisation of the URL Standard.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::url_detail {

bool ends_in_a_number(std::string_view input);
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

using Ipv6Address = std::array<std::uint16_t, 8>;
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const Ipv6Address& address);

} // namespace fw::url_detail
