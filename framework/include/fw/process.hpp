// What the running process knows of itself: its arguments and its executable file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fw {

// The program's arguments as the kernel holds them (argv[0] first).
std::vector<std::string> program_arguments();
// The executable's path; a file replaced while running is named by its path, not "(deleted)".
std::filesystem::path running_executable();

} // namespace fw
