/*
 * Runs the URL Standard's basic parser as one loop over the prepared input, where a single `state`
 * variable picks the handler for each character. A handler moves to another state by setting
 * `state`, and often steps `p` back so that the next state sees the same character again. One
 * `buffer` collects the scheme, userinfo, host, port or path segment in turn, and is cleared each
 * time its text is committed to `url`. With a state override, `run` returns as soon as that
 * component is done, so a setter touches only its own fields. The helpers at the top classify
 * characters and prepare the input before the loop starts.
 */
#include "url_parser.hpp"

#include "host.hpp"
#include "percent_encode.hpp"

#include <string>

namespace fw::url_detail {
namespace {

// -1 lies outside the 0..255 range that input bytes take once cast to unsigned char, so it can
// never be mistaken for a real byte.
constexpr int kEof = -1;

bool is_c0_or_space(char c) {
    // The cast keeps bytes of 0x80 and above from turning negative and being trimmed as controls;
    // 0x00-0x1F plus space 0x20 qualify.
    return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}

bool is_double_dot(std::string_view s) {
    if (s == "..") {
        return true;
    }
    // Only `a` is lowered, so `b` must be given in lowercase; ".%2E" matches ".%2e", but "%2E%2e"
    // matches too.
    auto eq = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (ascii_lower(a[i]) != b[i]) {
                return false;
            }
        }
        return true;
    };
    return eq(s, ".%2e") || eq(s, "%2e.") || eq(s, "%2e%2e");
}

// Does the text start with a Windows drive letter followed by the end, '/', '\', '?' or '#'?
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    // A bare drive such as "C:" counts; "C:x" does not.
    if (s.size() == 2) {
        return true;
    }
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Trims and strips the input as the standard asks, and replaces invalid UTF-8. Returns a view into
// `storage` when anything had to change, else a view of the input itself.
std::string_view prepare_input(std::string_view input, bool trim, std::string& storage) {
    if (trim) {
        while (!input.empty() && is_c0_or_space(input.front())) {
            input.remove_prefix(1);
        }
        while (!input.empty() && is_c0_or_space(input.back())) {
            input.remove_suffix(1);
        }
    }
    // A single scan decides whether a copy is needed at all.
    bool has_tab = false, has_high = false;
    for (char c : input) {
        has_tab |= is_tab_or_newline(c);
        has_high |= static_cast<unsigned char>(c) >= 0x80;
    }
    // Fast path: with no tab or newline, and either pure ASCII or already valid UTF-8, the
    // (possibly trimmed) view of the caller's input is returned without allocating.
    if (!has_tab && (!has_high || is_valid_utf8(input))) {
        return input;
    }
    std::string stripped;
    stripped.reserve(input.size());
    for (char c : input) {
        if (!is_tab_or_newline(c)) {
            stripped.push_back(c);
        }
    }
    // The replacement pass runs only when high bytes were seen. The returned view points into
    // `storage`, so it is valid only while the caller's string lives.
    storage = has_high ? utf8_replace_invalid(stripped) : std::move(stripped);
    return storage;
}

// Characters that the path state acts on; a run of others is only encoded.
bool ends_path_segment(char c, bool special, bool has_override) {
    // Under an override, '?' and '#' do not end a segment; they stay in it and get path-encoded.
    return c == '/' || (special && c == '\\') || (!has_override && (c == '?' || c == '#'));
}

// Characters that the host and authority states act on; a run of others is copied at once.
bool is_host_delimiter(char c) {
    // '[' and ']' are delimiters, so each bulk run in the host state starts with at most one
    // bracket, and the bracket tracking sees every one.
    return c == ':' || c == '/' || c == '?' || c == '#' || c == '\\' || c == '[' || c == ']';
}
// '@' is a delimiter, so each '@' reaches the userinfo branch of the authority state on its own.
bool is_authority_delimiter(char c) {
    return c == '@' || c == '/' || c == '?' || c == '#' || c == '\\';
}

// The caller passes only ASCII digits, and never an empty string. The check after each digit stops
// before overflow; "65536" fails on its last digit, while "080" gives 80.
bool parse_port_digits(std::string_view digits, std::uint32_t& port) {
    std::uint32_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return false;
        }
    }
    port = value;
    return true;
}

} // namespace

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// Clearing first makes this a replace, because percent_encode_append only appends.
void Parser::set_username_encoded(Url& url, std::string_view value) {
    url.username_.clear();
    percent_encode_append(url.username_, value, EncodeSet::userinfo);
}

void Parser::set_password_encoded(Url& url, std::string_view value) {
    url.password_.clear();
    percent_encode_append(url.password_, value, EncodeSet::userinfo);
}

bool Parser::run(std::string_view raw_input, const Url* base, Url& url, State state_override,
                 bool url_given) {
    std::string storage;
    // Trimming happens only for a fresh record, never when a setter reparses into an existing URL.
    const std::string_view input = prepare_input(raw_input, !url_given, storage);
    const bool has_override = state_override != State::none;
    State state = has_override ? state_override : State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // `special` follows the scheme that is now set, and is recomputed wherever the scheme changes.
    bool special = url.is_special();
    const auto n = static_cast<std::ptrdiff_t>(input.size());

    // This is lookahead without advancing: it returns the text after `p`, or an empty view at the
    // last character or beyond.
    auto remaining = [&](std::ptrdiff_t p) { return p + 1 < n ? input.substr(p + 1) : std::string_view{}; };
    // The path is one string with each segment prefixed by '/'; the segments "a" and "b" give
    // "/a/b".
    auto append_segment = [&](std::string_view seg) {
        url.path_.push_back('/');
        url.path_.append(seg);
    };
    auto start_query = [&] {
        url.query_.clear();
        url.has_query_ = true;
        state = State::query;
    };
    auto start_fragment = [&] {
        url.fragment_.clear();
        url.has_fragment_ = true;
        state = State::fragment;
    };
    // Parses the buffer as the URL's host; false when it is no valid host.
    auto take_host_from_buffer = [&] {
        // The buffer is cleared only on success; a caller that gets false returns failure at once.
        auto host = parse_host(buffer, !special);
        if (!host) {
            return false;
        }
        url.host_ = std::move(*host);
        url.has_host_ = true;
        buffer.clear();
        return true;
    };
    // These copy helpers read `base` without a null check; they are reached only on paths where
    // `base` was already checked as non-null.
    auto copy_host = [&] {
        url.host_ = base->host_;
        url.has_host_ = base->has_host_;
    };
    auto copy_authority = [&] {
        url.username_ = base->username_;
        url.password_ = base->password_;
        copy_host();
        url.port_ = base->port_;
    };
    auto copy_path_and_query = [&] {
        url.path_ = base->path_;
        url.opaque_path_ = base->opaque_path_;
        url.query_ = base->query_;
        url.has_query_ = base->has_query_;
    };

    // `p` runs up to and including `n`, where `c` is kEof. A state may step `p` back to reread a
    // character, or, in one case, restart the loop from the beginning.
    for (std::ptrdiff_t p = 0;; ++p) {
        // `ch` is meaningful only when `c` is not kEof.
        const int c = p < n ? static_cast<unsigned char>(input[p]) : kEof;
        const auto ch = static_cast<char>(c);
        switch (state) {
        case State::scheme_start:
            if (c != kEof && is_ascii_alpha(ch)) {
                buffer.push_back(ascii_lower(ch));
                state = State::scheme;
            } else if (!has_override) {
                state = State::no_scheme;
                // Stepping back lets no_scheme read the first character again.
                --p;
            } else {
                return false;
            }
            break;

        case State::scheme:
            if (c != kEof && (is_ascii_alnum(ch) || ch == '+' || ch == '-' || ch == '.')) {
                buffer.push_back(ascii_lower(ch));
            } else if (c == ':') {
                const bool buffer_special = is_special_scheme(buffer);
                // With an override, these three cases return true without changing the scheme: a
                // special/non-special switch, "file" when credentials or a port exist, and leaving
                // a file URL whose host is empty.
                if (has_override) {
                    if (special != buffer_special) {
                        return true;
                    }
                    if ((url.has_credentials() || url.port_) && buffer == "file") {
                        return true;
                    }
                    if (url.scheme_ == "file" && url.has_host_ && url.host_.empty()) {
                        return true;
                    }
                }
                url.scheme_ = buffer;
                special = buffer_special;
                if (has_override) {
                    // A setter that changes the scheme drops a port equal to the new scheme's
                    // default; port 443 goes away when "http" becomes "https".
                    if (url.port_ && url.port_ == default_port(url.scheme_)) {
                        url.port_.reset();
                    }
                    return true;
                }
                buffer.clear();
                if (url.scheme_ == "file") {
                    state = State::file;
                } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
                    state = State::special_relative_or_authority;
                } else if (special) {
                    state = State::special_authority_slashes;
                } else if (remaining(p).starts_with('/')) {
                    state = State::path_or_authority;
                    ++p;
                } else {
                    url.path_.clear();
                    url.opaque_path_ = true;
                    state = State::opaque_path;
                }
            } else if (!has_override) {
                buffer.clear();
                state = State::no_scheme;
                // The buffered letters turned out not to be a scheme (as in "ab/c"); with p = -1
                // the loop's ++p rereads the whole input from 0 in no_scheme.
                p = -1;
            } else {
                return false;
            }
            break;

        case State::no_scheme:
            // This fails with no base, or when the base has an opaque path and the input is
            // anything but a fragment. With '#', the base's scheme, path and query are kept and
            // only the fragment is new.
            if (base == nullptr || (base->opaque_path_ && c != '#')) {
                return false;
            } else if (base->opaque_path_ && c == '#') {
                url.scheme_ = base->scheme_;
                special = base->is_special();
                url.path_ = base->path_;
                url.opaque_path_ = true;
                url.query_ = base->query_;
                url.has_query_ = base->has_query_;
                start_fragment();
            } else if (base->scheme_ != "file") {
                state = State::relative;
                --p;
            } else {
                state = State::file;
                --p;
            }
            break;

        case State::special_relative_or_authority:
            // A "//" pair skips to the authority, and ++p consumes the second slash; anything else
            // is parsed relative to the base.
            if (c == '/' && remaining(p).starts_with('/')) {
                state = State::special_authority_ignore_slashes;
                ++p;
            } else {
                state = State::relative;
                --p;
            }
            break;

        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --p;
            }
            break;

        case State::relative:
            // A relative reference inherits the base's scheme. Since copy_path_and_query never
            // copies the fragment, an empty input yields the base without its fragment.
            url.scheme_ = base->scheme_;
            special = url.is_special();
            if (c == '/' || (special && c == '\\')) {
                state = State::relative_slash;
            } else {
                copy_authority();
                copy_path_and_query();
                if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    // Any other character replaces the query; shorten_path runs on the copied base
                    // path before the path state appends the new segments.
                    url.query_.clear();
                    url.has_query_ = false;
                    url.shorten_path();
                    state = State::path;
                    --p;
                }
            }
            break;

        case State::relative_slash:
            if (special && (c == '/' || c == '\\')) {
                state = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state = State::authority;
            } else {
                // Only the authority is copied here, so the path is absolute from the input.
                copy_authority();
                state = State::path;
                --p;
            }
            break;

        case State::special_authority_slashes:
            // The next state is set first: "//" is consumed whole, otherwise `p` steps back so the
            // character is seen again.
            state = State::special_authority_ignore_slashes;
            if (c == '/' && remaining(p).starts_with('/')) {
                ++p;
            } else {
                --p;
            }
            break;

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = State::authority;
                --p;
            }
            break;

        case State::authority:
            if (c == '@') {
                // A second '@' means the earlier one was part of the userinfo, so it goes back in
                // as "%40". `password_token_seen` persists across runs, so only the first ':' of
                // the whole userinfo splits off the password, and later runs keep appending. In
                // "a:b@c@h", the text "c" is appended to the password after the "%40".
                if (at_sign_seen) {
                    buffer.insert(0, "%40");
                }
                at_sign_seen = true;
                for (char b : buffer) {
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    percent_encode_append(password_token_seen ? url.password_ : url.username_, b,
                                          EncodeSet::userinfo);
                }
                buffer.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && buffer.empty()) {
                    return false;
                }
                // `p` rewinds to the first character after the last '@' so that the host state
                // rereads that text. The buffer holds exactly the characters just before `p`, and
                // the +1 offsets the loop's ++p; for a buffer "h:80", `p` lands on 'h'.
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::host;
            } else {
                // The run up to the next delimiter is copied in one step. Setting `p` to end-1
                // makes the delimiter the next character read.
                const auto from = static_cast<std::size_t>(p);
                std::size_t end = from + 1;
                while (end < input.size() && !is_authority_delimiter(input[end])) {
                    ++end;
                }
                buffer.append(input.substr(from, end - from));
                p = static_cast<std::ptrdiff_t>(end) - 1;
            }
            break;

        case State::host:
        case State::hostname:
            // A setter on a file URL hands the host to file_host, where "localhost" and drive
            // letters are handled.
            if (has_override && url.scheme_ == "file") {
                --p;
                state = State::file_host;
            } else if (c == ':' && !inside_brackets) {
                // A ':' inside brackets belongs to an IPv6 address. Under the hostname override a
                // port is not allowed, and neither is an empty host before ':'.
                if (buffer.empty() || state_override == State::hostname) {
                    return false;
                }
                if (!take_host_from_buffer()) {
                    return false;
                }
                state = State::port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --p;
                if (special && buffer.empty()) {
                    return false;
                }
                // A setter may not empty the host while credentials or a port remain.
                if (has_override && buffer.empty() && (url.has_credentials() || url.port_)) {
                    return false;
                }
                if (!take_host_from_buffer()) {
                    return false;
                }
                state = State::path_start;
                if (has_override) {
                    return true;
                }
            } else {
                // Only the run's first character can be a bracket, so checking `c` is enough.
                if (c == '[') {
                    inside_brackets = true;
                } else if (c == ']') {
                    inside_brackets = false;
                }
                const auto from = static_cast<std::size_t>(p);
                std::size_t end = from + 1;
                while (end < input.size() && !is_host_delimiter(input[end])) {
                    ++end;
                }
                buffer.append(input.substr(from, end - from));
                p = static_cast<std::ptrdiff_t>(end) - 1;
            }
            break;

        case State::port:
            if (c != kEof && is_ascii_digit(ch)) {
                buffer.push_back(ch);
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                       has_override) {
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    if (!parse_port_digits(buffer, port)) {
                        return false;
                    }
                    auto def = default_port(url.scheme_);
                    if (def && *def == port) {
                        url.port_.reset();
                    } else {
                        url.port_ = static_cast<std::uint16_t>(port);
                    }
                    buffer.clear();
                    if (has_override) {
                        return true;
                    }
                }
                if (has_override) {
                    return false;
                }
                state = State::path_start;
                --p;
            } else {
                return false;
            }
            break;

        case State::file:
            // Every file URL starts with an empty host here, which base copying may then replace.
            url.scheme_ = "file";
            special = true;
            url.host_.clear();
            url.has_host_ = true;
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else if (base != nullptr && base->scheme_ == "file") {
                copy_host();
                copy_path_and_query();
                if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    url.query_.clear();
                    url.has_query_ = false;
                    // A relative file input that starts with a drive letter, such as "C:/x",
                    // replaces the base path instead of shortening it.
                    if (!starts_with_windows_drive_letter(input.substr(p))) {
                        url.shorten_path();
                    } else {
                        url.path_.clear();
                    }
                    state = State::path;
                    --p;
                }
            } else {
                state = State::path;
                --p;
            }
            break;

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
            } else {
                if (base != nullptr && base->scheme_ == "file") {
                    copy_host();
                    std::string_view bp = base->path_;
                    // This takes the base path's first segment; "/C:/d/f" gives "C:". With no
                    // second '/', npos-1 makes substr run to the end.
                    std::string_view first = bp.empty() ? bp : bp.substr(1, bp.find('/', 1) - 1);
                    if (!starts_with_windows_drive_letter(input.substr(p < n ? p : n)) && !bp.empty() &&
                        is_normalized_windows_drive_letter(first)) {
                        append_segment(first);
                    }
                }
                state = State::path;
                --p;
            }
            break;

        case State::file_host:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (!has_override && is_windows_drive_letter(buffer)) {
                    state = State::path;
                } else if (buffer.empty()) {
                    url.host_.clear();
                    url.has_host_ = true;
                    if (has_override) {
                        return true;
                    }
                    state = State::path_start;
                } else {
                    auto host = parse_host(buffer, !special);
                    if (!host) {
                        return false;
                    }
                    // "localhost" maps to the empty host.
                    if (*host == "localhost") {
                        host->clear();
                    }
                    url.host_ = std::move(*host);
                    url.has_host_ = true;
                    if (has_override) {
                        return true;
                    }
                    buffer.clear();
                    state = State::path_start;
                }
            } else {
                buffer.push_back(ch);
            }
            break;

        case State::path_start:
            // Special schemes consume one leading '/' or '\'; others consume only '/'. Under an
            // override at the end with no host, an empty segment is recorded as a lone '/'.
            if (special) {
                state = State::path;
                if (c != '/' && c != '\\') {
                    --p;
                }
            } else if (!has_override && c == '?') {
                start_query();
            } else if (!has_override && c == '#') {
                start_fragment();
            } else if (c != kEof) {
                state = State::path;
                if (c != '/') {
                    --p;
                }
            } else if (has_override && !url.has_host_) {
                url.path_.push_back('/');
            }
            break;

        case State::path:
            if (c == kEof || c == '/' || (special && c == '\\') ||
                (!has_override && (c == '?' || c == '#'))) {
                const bool slash = c == '/' || (special && c == '\\');
                // ".." shortens the path and, when no slash follows, leaves a trailing '/'; "."
                // adds a '/' only at the end. The buffer is already encoded, which is why the
                // "%2e" spellings are checked.
                if (is_double_dot(buffer)) {
                    url.shorten_path();
                    if (!slash) {
                        url.path_.push_back('/');
                    }
                } else if (is_single_dot(buffer) && !slash) {
                    url.path_.push_back('/');
                } else if (!is_single_dot(buffer)) {
                    // The size-2 check in is_windows_drive_letter makes buffer[1] valid; "C|" as
                    // the first segment of a file path becomes "C:".
                    if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) {
                        buffer[1] = ':';
                    }
                    append_segment(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                }
            } else {
                // Encode the rest of the segment at once.
                const auto from = static_cast<std::size_t>(p);
                // `c` is known not to end the segment, so the run covers at least one character.
                std::size_t end = from;
                while (end < input.size() && !ends_path_segment(input[end], special, has_override)) {
                    ++end;
                }
                percent_encode_append(buffer, input.substr(from, end - from), EncodeSet::path);
                p = static_cast<std::ptrdiff_t>(end) - 1;
            }
            break;

        case State::opaque_path:
            if (c == '?') {
                start_query();
            } else if (c == '#') {
                start_fragment();
            } else if (c == ' ') {
                std::string_view rest = remaining(p);
                // A space right before the query or fragment would otherwise be lost on reparse.
                url.path_.append(rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ");
            } else if (c != kEof) {
                // Each character is encoded on its own with the C0 control set.
                percent_encode_append(url.path_, ch, EncodeSet::c0_control);
            }
            break;

        case State::query:
            if ((!has_override && c == '#') || c == kEof) {
                if (c == '#') {
                    start_fragment();
                }
            } else {
                // The query runs to the fragment (or the end) and is encoded in one go.
                const auto from = static_cast<std::size_t>(p);
                // Under an override the whole rest is query, '#' included; otherwise it stops at
                // the next '#', or at the end when there is none.
                std::size_t end = has_override ? input.size() : input.find('#', from);
                end = end == std::string_view::npos ? input.size() : end;
                percent_encode_append(url.query_, input.substr(from, end - from),
                                      special ? EncodeSet::special_query : EncodeSet::query);
                p = static_cast<std::ptrdiff_t>(end) - 1;
            }
            break;

        case State::fragment:
            // The rest of the input is the fragment; p = n-1 makes the next iteration the kEof
            // one.
            if (c != kEof) {
                percent_encode_append(url.fragment_, input.substr(static_cast<std::size_t>(p)),
                                      EncodeSet::fragment);
                p = n - 1;
            }
            break;

        // `state` is never set to none by the loop itself, so this is reached only through a
        // `none` override, which has_override already excludes.
        case State::none:
            return false;
        }
        // The stop is checked after the handler, so a state that steps back at kEof hands the end
        // to the next state; host, for example, lets path_start see kEof.
        if (p >= n) {
            break;
        }
    }
    return true;
}

} // namespace fw::url_detail
