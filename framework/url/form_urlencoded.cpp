/*
 * Decodes, parses and serializes application/x-www-form-urlencoded text. Parsing splits the input
 * into name and value pairs and decodes each side, turning '+' into a space and percent escapes
 * into bytes. Serializing percent-encodes each side and joins the pairs with '=' and '&'. Both
 * directions replace ill-formed UTF-8.
 */
#include <fw/url.hpp>

#include "percent_encode.hpp"

namespace fw {
std::string form_urlencoded_decode(std::string_view part) {
    std::string plus_free(part);
    for (char& c : plus_free) {
        // '+' is turned into a space before percent-decoding, so an encoded "%2B" stays a plus
        // sign: "a+b%2B" decodes to "a b+".
        if (c == '+') {
            c = ' ';
        }
    }
    std::string decoded = url_detail::percent_decode(plus_free);
    // Bytes that decode to ill-formed UTF-8 are replaced, so the result is always well-formed
    // UTF-8.
    return url_detail::is_valid_utf8(decoded) ? decoded : url_detail::utf8_replace_invalid(decoded);
}

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!input.empty()) {
        std::size_t amp = input.find('&');
        std::string_view piece = input.substr(0, amp);
        input = amp == std::string_view::npos ? std::string_view{} : input.substr(amp + 1);
        // Empty pieces are skipped and only the first '=' splits a piece: "a=1&&b&x=1=2" gives (a,
        // 1), (b, "") and (x, "1=2").
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            std::string_view name = piece.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
            out.emplace_back(form_urlencoded_decode(name), form_urlencoded_decode(value));
        }
        if (amp == std::string_view::npos) {
            break;
        }
    }
    return out;
}

std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) {
            out.push_back('&');
        }
        // Names and values are scalar-value strings; ill-formed UTF-8 is replaced first.
        auto encode = [&out](const std::string& text) {
            if (url_detail::is_valid_utf8(text)) {
                url_detail::percent_encode_append(out, text, url_detail::EncodeSet::form_urlencoded, true);
            } else {
                url_detail::percent_encode_append(out, url_detail::utf8_replace_invalid(text),
                                                  url_detail::EncodeSet::form_urlencoded, true);
            }
        };
        encode(name);
        // Every pair is written with its '=', even when the value is empty, so (b, "") serializes
        // as "b=".
        out.push_back('=');
        encode(value);
    }
    return out;
}

} // namespace fw
