/*
 * Scans a regular expression source once, left to right, and names the first piece that
 * ECMAScript's Unicode modes would refuse: an unlisted escape, an unknown '(?' group form or a
 * possessive quantifier. Only character-class depth is tracked, and inside a class only escapes
 * and brackets are examined.
 */
#include "regexp_syntax.hpp"

namespace fw::pattern_detail {
namespace {

constexpr std::string_view kSyntaxCharacters = "^$\\.*+?()[]{}|/";
// Escapes with a meaning in ECMAScript's Unicode mode; any other letter after '\' is an error there.
constexpr std::string_view kEscapes = "dDwWsSfnrtvcpPuxk0123456789";
// Extra identity escapes of "v"-mode character classes.
constexpr std::string_view kClassEscapes = "-bq&!#%,:;<=>@`~";

bool is_quantifier_end(std::string_view s, std::size_t i) {
    char c = s[i];
    return c == '*' || c == '+' || c == '?' || c == '}';
}

} // namespace

std::optional<std::string> non_ecmascript_construct(std::string_view s) {
    int class_depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // An escape consumes the next character too, so an escaped '[' or '(' never counts as
        // structure.
        if (c == '\\') {
            if (i + 1 >= s.size()) {
                return "a trailing '\\'";
            }
            const char e = s[++i];
            // '\B' passes only outside a class, and the extra identity escapes pass only inside
            // one.
            const bool ok = kSyntaxCharacters.find(e) != std::string_view::npos ||
                            kEscapes.find(e) != std::string_view::npos || (class_depth == 0 && e == 'B') ||
                            (class_depth > 0 && kClassEscapes.find(e) != std::string_view::npos);
            if (!ok) {
                return std::string("the escape '\\") + e + "'";
            }
            continue;
        }
        if (c == '[') {
            ++class_depth; // "v" mode nests classes
            continue;
        }
        if (c == ']' && class_depth > 0) {
            --class_depth;
            continue;
        }
        if (class_depth > 0) {
            continue;
        }
        // Lookarounds, non-capturing groups and named groups pass. Modifier groups need at least
        // one of 'i', 'm', 's' or '-' before the ':'.
        if (c == '(' && i + 1 < s.size() && s[i + 1] == '?') {
            std::string_view rest = s.substr(i + 2);
            if (rest.starts_with(':') || rest.starts_with('=') || rest.starts_with('!') ||
                rest.starts_with("<=") || rest.starts_with("<!")) {
                continue;
            }
            if (rest.starts_with('<')) {
                continue; // a named group; PCRE2 checks the name
            }
            // Modifier groups (?ims-ims:...)
            std::size_t k = 0;
            while (k < rest.size() &&
                   (rest[k] == 'i' || rest[k] == 'm' || rest[k] == 's' || rest[k] == '-')) {
                ++k;
            }
            if (k > 0 && k < rest.size() && rest[k] == ':') {
                continue;
            }
            // Only the first character after '(?' is quoted, so '(?P<x>a)' gives "the group
            // '(?P'".
            return "the group '(?" + std::string(rest.substr(0, 1)) + "'";
        }
        // A '+' right after another quantifier's end, as in 'a*+' or 'a{2}+', is possessive; '\*+'
        // passes because its '*' is escaped.
        if (c == '+' && i > 0 && is_quantifier_end(s, i - 1) && !(i >= 2 && s[i - 2] == '\\')) {
            return "a possessive quantifier";
        }
    }
    return std::nullopt;
}

} // namespace fw::pattern_detail
