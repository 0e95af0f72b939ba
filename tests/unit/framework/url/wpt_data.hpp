// Loads the vendored web-platform-tests data files.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace url_test {

// The files contain lone UTF-16 surrogate escapes; a browser turns them into U+FFFD before parsing
// (USVString conversion), and so does this loader, since the JSON reader refuses them.
nlohmann::json load_wpt(const std::string& file_name);

// The cases of a file: its object entries (strings are comments).
std::size_t count_cases(const nlohmann::json& data);

} // namespace url_test
