/*
 * Parses Semantic Versioning text into a Semver. Build metadata after the first '+' is split off
 * first, then pre-release identifiers after the first '-' in what remains, and then exactly three
 * numeric core parts. to_string joins the parts back with dots. compare_precedence orders by
 * major, minor and patch, then by pre-release identifiers, and never looks at build metadata.
 */
#include "fw/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace fw {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    });
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    // Leading zeros are refused: "0" is accepted, "01" is not.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars fails for a value beyond uint64, such as 18446744073709551616, and the version is
    // then refused.
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt; // out of range
    }
    return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and empty input gives a single empty
// part. This lets callers refuse empty identifiers.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        s.remove_prefix(at + 1);
    }
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) {
            out += '.';
        }
        out += p;
    }
    return out;
}

// Numeric identifiers compare by value, a numeric one ranks below an alphanumeric one, and two
// alphanumeric ones compare by byte order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = is_digits(a);
    const bool bn = is_digits(b);
    if (an && bn) {
        // No leading zeros, so the longer one is the larger number.
        if (a.size() != b.size()) {
            // For example, "10" against "9" has sizes 2 and 1, so "10" is greater. This holds
            // because parse_semver refuses leading zeros in numeric pre-release identifiers.
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (an != bn) {
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

} // namespace

std::optional<Semver> parse_semver(std::string_view text) {
    Semver v;
    // The '+' is split off first, so a hyphen inside build metadata, as in "1.0.0+build-5", is not
    // taken for a pre-release.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (const auto id : split(text.substr(plus + 1), '.')) {
            if (!is_identifier(id)) {
                return std::nullopt;
            }
            v.build.emplace_back(id);
        }
        text = text.substr(0, plus);
    }
    // The core holds only digits and dots, so the first '-' ends it. Later hyphens stay in the
    // identifiers: "1.0.0-alpha-1" has the pre-release "alpha-1".
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (const auto id : split(text.substr(dash + 1), '.')) {
            // Unlike build identifiers, numeric pre-release identifiers must not have leading
            // zeros.
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) {
                return std::nullopt;
            }
            v.pre_release.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) {
        return std::nullopt;
    }
    const auto major = parse_number(core[0]);
    const auto minor = parse_number(core[1]);
    const auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string Semver::to_string() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre_release.empty()) {
        out += '-' + join(pre_release);
    }
    if (!build.empty()) {
        out += '+' + join(build);
    }
    return out;
}

std::strong_ordering compare_precedence(const Semver& a, const Semver& b) {
    if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) {
        return c;
    }
    if (a.pre_release.empty() != b.pre_release.empty()) {
        // A release ranks above its pre-releases.
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // The shared part is compared first; if it is equal, the longer list ranks higher, so "alpha"
    // < "alpha.1".
    const auto n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (const auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) {
            return c;
        }
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

} // namespace fw
