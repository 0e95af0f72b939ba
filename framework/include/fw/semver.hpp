// Semantic versions (SemVer 2.0.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // dot-separated identifiers after "-"
    std::vector<std::string> build;       // after "+"; ignored by precedence

    std::string to_string() const;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly: numbers without leading zeros, identifiers non-empty
// and of [0-9A-Za-z-], numeric pre-release identifiers without leading zeros. No "v" prefix, no
// surrounding white space.
std::optional<Semver> parse_semver(std::string_view text);

// Precedence: the numbers, then a version without pre-release above one with it, then the
// pre-release identifiers in turn (numeric ones numerically and below alphanumeric ones, which
// compare in ASCII order; a shorter list that is a prefix of a longer one is lower). Build
// metadata does not take part, so 1.0.0+a and 1.0.0+b are equivalent.
std::strong_ordering compare_precedence(const Semver& a, const Semver& b);

} // namespace fw
