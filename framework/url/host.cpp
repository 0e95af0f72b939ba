/*
 * Implements the URL Standard's host parser. A bracketed input is parsed as IPv6, and an opaque
 * host is only checked for forbidden code points and percent-encoded. Any other input is
 * percent-decoded when needed and turned into ASCII, by lower-casing when it is already ASCII and
 * through a single shared ICU UTS #46 object otherwise. The result is then checked for forbidden
 * domain code points and, when its last label is numeric, reparsed as IPv4.
 */
#include "host.hpp"

#include "ip_address.hpp"
#include "percent_encode.hpp"

#include <unicode/uidna.h>

#include <memory>

namespace fw::url_detail {
namespace {

// These are the code points forbidden in every host; domains forbid the wider set checked below.
bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

struct UidnaClose {
    void operator()(UIDNA* p) const { uidna_close(p); }
};

// Nontransitional processing with CheckBidi and CheckJoiners; UseSTD3ASCIIRules, CheckHyphens and
// VerifyDnsLength stay off (ICU cannot switch the last two off, so their errors are ignored below).
const UIDNA* uts46() {
    // A function-local static is initialised once, even under concurrent first calls; if ICU fails
    // to open, it stays null and every non-ASCII domain is rejected.
    static const std::unique_ptr<UIDNA, UidnaClose> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                   &status);
        return std::unique_ptr<UIDNA, UidnaClose>(U_SUCCESS(status) ? p : nullptr);
    }();
    return instance.get();
}

// These error bits are masked out of ICU's result; any other error bit makes the conversion fail.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An ASCII domain is only lower-cased: the standard leaves its labels, even "xn--" labels that
// are not valid Punycode, to the DNS.
bool is_ascii(std::string_view domain) {
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> icu_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr) {
        return std::nullopt;
    }
    // The first buffer is only a guess. On overflow ICU reports the needed length, and the buffer
    // is resized to that length plus one for one more try; a second overflow gives none.
    std::string out(domain.size() * 2 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        // Errors such as a failed bidi or joiner check are not masked, so they reject the domain.
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) {
            return std::nullopt;
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::optional<std::string> result;
    if (is_ascii(domain)) {
        result.emplace(domain);
        for (char& c : *result) {
            c = ascii_lower(c);
        }
    } else {
        result = icu_to_ascii(domain);
    }
    // Both paths reject an empty result and any forbidden domain code point, so "a%b", which takes
    // the ASCII path unchanged, fails on '%'.
    if (!result || result->empty()) {
        return std::nullopt;
    }
    for (char c : *result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    // The input must also end in ']'; a lone "[" fails because its last character is '['.
    // "[0:0::1]" comes back as "[::1]".
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') {
            return std::nullopt;
        }
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::nullopt;
        }
        return "[" + serialize_ipv6(*address) + "]";
    }
    // '%' is not forbidden here, so an existing escape in an opaque host is kept as it is.
    if (is_opaque) {
        for (char c : input) {
            if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
                return std::nullopt;
            }
        }
        return percent_encode(input, EncodeSet::c0_control);
    }
    std::optional<std::string> ascii;
    // When there is nothing to decode and the text is well-formed UTF-8, the copy made by decoding
    // and replacing is skipped.
    if (input.find('%') == std::string_view::npos && is_valid_utf8(input)) {
        ascii = domain_to_ascii(input);
    } else {
        ascii = domain_to_ascii(utf8_replace_invalid(percent_decode(input)));
    }
    if (!ascii) {
        return std::nullopt;
    }
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) {
            return std::nullopt;
        }
        return serialize_ipv4(*address);
    }
    return ascii;
}

} // namespace fw::url_detail
