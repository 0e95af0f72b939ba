/*
 * Restarts the program on Linux by replacing the current process image with the same executable
 * and arguments, both read from /proc/self.
 */
#include "fw/process.hpp"
#include "fw/app.hpp"
#include "fw/fatal.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fw {

std::vector<std::string> program_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    // Each argument in cmdline ends with a NUL, so every argument including the last is pushed;
    // bytes after the last NUL are dropped, and an empty file gives no arguments.
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return args;
}

std::filesystem::path running_executable() {
    char exe[4096];
    // readlink writes no terminator, so the path is built from the returned length n.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(exe, static_cast<std::size_t>(n));
    // An executable replaced while running shows as "path (deleted)"; the new file has the path.
    const std::string deleted = " (deleted)";
    // The size check keeps a path that is exactly " (deleted)" from being cut to nothing.
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

void reexec_program() {
    std::vector<std::string> args = program_arguments();
    std::filesystem::path path = running_executable();
    if (path.empty() || args.empty()) {
        fatal("the application could not restart: its executable is unknown");
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // execv returns only when it fails; on success nothing after it runs.
    execv(path.c_str(), argv.data());
    fatal("the application could not restart: exec failed");
}

} // namespace fw
