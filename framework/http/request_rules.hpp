// What a request must satisfy before it is handed to libcurl.
#pragma once

#include "fw/http_client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace fw::http_detail {

// An HTTP token (method, header name): one or more of the RFC 9110 tchar characters.
bool is_token(std::string_view text);
// A header value that cannot split the header block: no control character other than tab.
bool is_field_value(std::string_view text);
// The reason a request cannot be sent (never quoting a header value), or nothing.
std::optional<std::string> request_problem(const HttpRequest& request);

} // namespace fw::http_detail
