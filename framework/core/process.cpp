#include "fw/app.hpp"
#include "fw/fatal.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fw {

void reexec_program() {
    // The arguments as the kernel holds them; the executable through /proc so that a replaced
    // file (an installed update) is the one that starts.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || args.empty()) {
        fatal("the application could not restart: its executable is unknown");
    }
    exe[n] = '\0';
    std::string path(exe);
    // An executable replaced while running shows as "path (deleted)"; the new file has the path.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    execv(path.c_str(), argv.data());
    fatal("the application could not restart: exec failed");
}

} // namespace fw
