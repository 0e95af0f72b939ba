// A URL record as the WHATWG URL Standard defines it, with its parser and serialiser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

namespace url_detail {
class Parser;
}

class Url {
public:
    // Parses `input`, resolving it against `base` when given. Invalid UTF-8 in the input is read as
    // U+FFFD, the way a browser's string conversion would.
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
    // Parses `base` first; no result when either fails.
    static std::optional<Url> parse(std::string_view input, std::string_view base);

    std::string_view scheme() const { return scheme_; }
    std::string_view username() const { return username_; }
    // The standard keeps no "absent" password: a URL without one has the empty password.
    std::string_view password() const { return password_; }
    bool has_credentials() const { return !username_.empty() || !password_.empty(); }
    // The serialised host ("example.com", "192.0.2.1", "[::1]", "" for file URLs), or none.
    std::optional<std::string_view> host() const;
    // Absent when the URL gave none or gave the scheme's default port.
    std::optional<std::uint16_t> port() const { return port_; }
    // The serialised path (the pathname), opaque or not.
    std::string_view path() const { return path_; }
    bool has_opaque_path() const { return opaque_path_; }
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;

    bool is_special() const;
    // The whole URL as text.
    std::string href() const;
    // "scheme://host[:port]" for http(s), ws(s) and ftp (and blob: URLs of those), else "null".
    std::string origin() const;

    // The host and hostname setters of the URL API; each leaves the URL unchanged where the API would.
    void set_host(std::string_view value);
    void set_hostname(std::string_view value);

    // Appends name/value pairs to the query the way URLSearchParams.append does: the whole query
    // is reparsed and reserialised as application/x-www-form-urlencoded.
    void append_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

    friend bool operator==(const Url&, const Url&) = default;

private:
    friend class url_detail::Parser;

    void shorten_path();

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::string host_;
    std::string path_; // "/seg/seg" for lists of segments, the text itself when opaque
    std::string query_;
    std::string fragment_;
    std::optional<std::uint16_t> port_;
    bool has_host_ = false;
    bool has_query_ = false;
    bool has_fragment_ = false;
    bool opaque_path_ = false;
};

// The application/x-www-form-urlencoded parser: name/value pairs, '+' read as space, percent-escapes
// decoded, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input);
// Decodes one name or value of that format.
std::string form_urlencoded_decode(std::string_view text);
std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);

// Default port of a special scheme (none for file and for non-special schemes).
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

} // namespace fw
