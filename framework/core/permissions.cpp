/*
 * Decides whether a window may call a command: the command's grants are searched for one whose
 * window pattern matches the label and whose context, local or remote, fits the page. Patterns
 * know only "*"; every other character matches itself.
 */
#include "fw/permissions.hpp"

namespace fw {

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Iterative glob with backtracking to the last "*": linear in practice, no recursion.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // After a mismatch, the last star takes one more text character and matching resumes
            // just after it: "a*c" against "abxc" tries "b", then "bx", before "c" matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "ab*" matches "ab".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool call_permitted(const GrantMap& grants, const std::string& command, const std::string& window_label,
                    std::string_view page_url, bool page_is_local) {
    auto it = grants.find(command);
    if (it == grants.end()) {
        // A command with no grants entry is denied.
        return false;
    }
    for (const CommandGrant& grant : it->second) {
        bool window_ok = false;
        for (const auto& pattern : grant.windows) {
            window_ok = window_ok || wildcard_match(pattern, window_label);
        }
        if (!window_ok) {
            continue;
        }
        // A local grant admits only local pages; otherwise the page must be non-local and the
        // grant's remote check must exist and accept the URL.
        bool context_ok =
            grant.local ? page_is_local : (grant.remote && !page_is_local && grant.remote(page_url));
        if (context_ok) {
            return true;
        }
    }
    return false;
}

} // namespace fw
