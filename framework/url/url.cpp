/*
 * Implements fw::Url's parse entry points, accessors and serialization on top of
 * url_detail::Parser, which writes a Url's fields directly. Host, query and fragment each keep a
 * has_ flag beside their string, so an absent part differs from an empty one, and the accessors
 * turn an unset flag into nullopt. href() rebuilds the string from the stored fields, origin()
 * derives it from scheme, host and port, and the host setters rerun the parser on the existing Url
 * from a chosen state.
 */
#include <fw/url.hpp>

#include "percent_encode.hpp"
#include "url_parser.hpp"

namespace fw {

using url_detail::Parser;
using url_detail::State;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "https" || scheme == "http" || scheme == "file" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp";
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    Url url;
    // Parser::run fills url in place; on failure the partly filled Url is dropped.
    if (!Parser::run(input, base, url)) {
        return std::nullopt;
    }
    return url;
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
    // A base that fails to parse fails the whole call, even when input would parse without one.
    auto base_url = parse(base);
    if (!base_url) {
        return std::nullopt;
    }
    return parse(input, &*base_url);
}

std::optional<std::string_view> Url::host() const {
    if (!has_host_) {
        return std::nullopt;
    }
    return host_;
}

std::optional<std::string_view> Url::query() const {
    if (!has_query_) {
        return std::nullopt;
    }
    return query_;
}

std::optional<std::string_view> Url::fragment() const {
    if (!has_fragment_) {
        return std::nullopt;
    }
    return fragment_;
}

bool Url::is_special() const {
    return is_special_scheme(scheme_);
}

std::string Url::href() const {
    std::string out;
    out.reserve(scheme_.size() + host_.size() + path_.size() + query_.size() + fragment_.size() + 16);
    out += scheme_;
    out.push_back(':');
    if (has_host_) {
        out += "//";
        if (has_credentials()) {
            out += username_;
            // The ':' is written only for a non-empty password, so an empty password serializes as
            // 'user@'.
            if (!password_.empty()) {
                out.push_back(':');
                out += password_;
            }
            out.push_back('@');
        }
        out += host_;
        if (port_) {
            out.push_back(':');
            out += std::to_string(*port_);
        }
    } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
        // Without the "/." the empty first segment would read back as an authority.
        out += "/.";
    }
    out += path_;
    if (has_query_) {
        out.push_back('?');
        out += query_;
    }
    if (has_fragment_) {
        out.push_back('#');
        out += fragment_;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL parses its path as a URL on its own and takes that URL's origin only for http
        // or https; anything else gives 'null'.
        auto inner = parse(path_);
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
            return inner->origin();
        }
        return "null";
    }
    // file and every scheme not listed fall through to 'null'.
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
        std::string out = scheme_ + "://" + host_;
        if (port_) {
            out += ":" + std::to_string(*port_);
        }
        return out;
    }
    return "null";
}

void Url::shorten_path() {
    if (path_.empty()) {
        return;
    }
    // A file path made only of a drive letter, such as '/C:', is kept. Otherwise the last '/' and
    // everything after it are cut, so '/a/b' becomes '/a'.
    if (scheme_ == "file" && path_.size() == 3 &&
        url_detail::is_normalized_windows_drive_letter(path_.substr(1))) {
        return;
    }
    path_.resize(path_.rfind('/'));
}

void Url::set_host(std::string_view value) {
    // Reruns the parser from the host state over this Url with no base; a URL with an opaque path
    // keeps its host unchanged.
    if (!opaque_path_) {
        Parser::run(value, nullptr, *this, State::host, true);
    }
}

void Url::set_hostname(std::string_view value) {
    if (!opaque_path_) {
        Parser::run(value, nullptr, *this, State::hostname, true);
    }
}

void Url::append_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Existing pairs are parsed first so that the new ones follow them, and the whole list is
    // serialized again. An empty serialization removes the query entirely rather than leaving an
    // empty one.
    auto list = form_urlencoded_parse(has_query_ ? std::string_view(query_) : std::string_view{});
    list.insert(list.end(), pairs.begin(), pairs.end());
    std::string serialized = form_urlencoded_serialize(list);
    if (serialized.empty()) {
        Parser::set_query_null(*this);
    } else {
        query_ = std::move(serialized);
        has_query_ = true;
    }
}

} // namespace fw
