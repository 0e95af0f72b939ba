/*
 * Checks a request before libcurl sees it and returns the first problem found, or nothing. The
 * method and header names must be tokens. Header values may hold no control character other than
 * tab. The URL must parse through libcurl's URL API as an absolute https URL. The timeout must be
 * positive.
 */
#include "request_rules.hpp"

#include "curl_handles.hpp"

#include <cstring>
#include <new>

namespace fw::http_detail {

// Empty is never a token. For example, "GET" passes, while "a b" fails at the space.
bool is_token(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // strchr would also find the terminating NUL.
        if (!alnum && (c == '\0' || std::strchr("!#$%&'*+-.^_`|~", c) == nullptr)) {
            return false;
        }
    }
    return true;
}

bool is_field_value(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // For example, "x\r\nY: z" fails at '\r' (0x0D). Tab (0x09) passes, and so do bytes 0x80
        // and above.
        if ((u < 0x20 && u != '\t') || u == 0x7F) {
            return false;
        }
    }
    return true;
}

namespace {

// A URL with an embedded NUL is refused before parsing, since c_str would end the text there. The
// scheme string belongs to libcurl and goes back through its free.
std::optional<std::string> url_problem(const std::string& url) {
    UrlPtr parsed{curl().url()};
    if (!parsed) {
        throw std::bad_alloc();
    }
    if (url.find('\0') != std::string::npos ||
        curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return "the URL is not a valid absolute URL";
    }
    char* scheme = nullptr;
    if (curl().url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return "the URL has no scheme";
    }
    const bool https = std::strcmp(scheme, "https") == 0;
    curl().free(scheme);
    if (!https) {
        return "only https URLs may be requested";
    }
    return std::nullopt;
}

} // namespace

// Checks run in this order. The header message names the offending header but never its value.
std::optional<std::string> request_problem(const HttpRequest& request) {
    if (!is_token(request.method)) {
        return "the method is not an HTTP token";
    }
    if (auto problem = url_problem(request.url)) {
        return problem;
    }
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name)) {
            return "a header name is not an HTTP token";
        }
        if (!is_field_value(value)) {
            return "the value of header \"" + name + "\" holds a control character";
        }
    }
    if (request.timeout.count() <= 0) {
        return "the timeout must be positive";
    }
    return std::nullopt;
}

} // namespace fw::http_detail
