// The basic URL parser of the URL Standard, with state overrides for the setters and for the URL
// pattern's canonicalisation.
#pragma once

#include <fw/url.hpp>

#include <string_view>

namespace fw::url_detail {

enum class State {
    none,
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    hostname,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

class Parser {
public:
    // Runs the parser on `url`. With `url_given` false the record must be fresh and the input's
    // leading and trailing C0 controls and spaces are trimmed. False on failure; with a state
    // override the record may then be partly changed, as the standard allows.
    static bool run(std::string_view input, const Url* base, Url& url, State state_override = State::none,
                    bool url_given = false);

    // Direct field access for records that the standard builds by hand.
    static void set_scheme(Url& url, std::string_view scheme) { url.scheme_ = scheme; }
    static void set_empty_opaque_path(Url& url) {
        url.path_.clear();
        url.opaque_path_ = true;
    }
    static void set_empty_query(Url& url) {
        url.query_.clear();
        url.has_query_ = true;
    }
    static void set_empty_fragment(Url& url) {
        url.fragment_.clear();
        url.has_fragment_ = true;
    }
    static void set_username_encoded(Url& url, std::string_view value);
    static void set_password_encoded(Url& url, std::string_view value);
    static void set_query_null(Url& url) { url.has_query_ = false, url.query_.clear(); }
};

bool is_windows_drive_letter(std::string_view s);
bool is_normalized_windows_drive_letter(std::string_view s);

} // namespace fw::url_detail
