/*
 * Extends a colon-separated list of data folders so that GLib can find compiled schemas. When none
 * of the given folders holds glib-2.0/schemas/gschemas.compiled but a standard folder does, the
 * standard folders not already listed are appended. Otherwise there is no value and the current
 * list stands.
 */
#include "fw/data_dirs.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fw {

namespace {

bool holds_schemas(const std::string& dir) {
    std::error_code ec;
    return !dir.empty() && std::filesystem::is_regular_file(
                               std::filesystem::path(dir) / "glib-2.0/schemas/gschemas.compiled", ec);
}

// "/usr/share/" and "/usr/share" are one folder.
std::string without_trailing_slashes(std::string dir) {
    // The size check keeps "/" itself intact.
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return dir;
}

} // namespace

std::vector<std::string> standard_data_dirs() {
    return {"/usr/local/share", "/usr/share"};
}

std::optional<std::string> data_dirs_with_schemas(const char* current,
                                                  const std::vector<std::string>& standard) {
    if (current == nullptr || *current == '\0') {
        return std::nullopt; // GLib reads the standard folders then
    }
    std::vector<std::string> given;
    std::istringstream list{std::string(current)};
    for (std::string dir; std::getline(list, dir, ':');) {
        given.push_back(without_trailing_slashes(dir));
    }
    // No value is returned when the list already reaches schemas, or when no standard folder could
    // supply them.
    if (std::ranges::any_of(given, holds_schemas) || !std::ranges::any_of(standard, holds_schemas)) {
        return std::nullopt;
    }
    std::string value = current;
    for (const std::string& dir : standard) {
        // The comparison uses trimmed forms, so a given "/usr/share/" counts as "/usr/share". With
        // "/opt/x" given and neither standard folder listed, the result is
        // "/opt/x:/usr/local/share:/usr/share".
        if (std::ranges::find(given, without_trailing_slashes(dir)) == given.end()) {
            value += ":" + dir;
        }
    }
    return value;
}

} // namespace fw
