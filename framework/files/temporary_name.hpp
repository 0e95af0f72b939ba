// The names of the host's temporary files. Each names the file it is to replace, so that a
// temporary file left behind by a killed process can be told apart from anyone else's files and
// found again before the next write of the same target.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fw::detail {

// ".tmp-<tag>-" (set_temporary_file_tag) + 16 hexadecimal digits (the start of the SHA-256 of the target's
// file name) + "-".
std::string temporary_prefix(const std::filesystem::path& target);

// The prefix followed by six random letters or digits.
std::string random_temporary_name(const std::filesystem::path& target);

// True for a name made by random_temporary_name for `target` (a file in the same folder).
bool is_temporary_name_of(const std::filesystem::path& target, std::string_view name);

} // namespace fw::detail
