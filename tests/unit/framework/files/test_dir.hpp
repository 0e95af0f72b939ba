// A fresh folder per test, removed afterwards, small file helpers, and a child process to run a
// test's writer in with other rights.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fw::test {

class TestDir {
public:
    TestDir();
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Names of the entries of `dir`, sorted.
std::vector<std::string> entries(const std::filesystem::path& dir);

// True for a name of the host's temporary files: ".tmp-nuvek-", 16 lower-case hexadecimal digits, "-" and
// six letters or digits.
bool is_temporary_name(const std::string& name);

// Thrown by the body of run_in_child when this machine does not let it do what the test needs.
struct ChildSkip : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ChildRun {
    bool skipped = false;
    std::string report; // what the body returned, or why it was skipped
};

// Runs `body` in a forked child, so that what it changes in its process (mounts of a private
// namespace, its user, its capabilities) goes with the child; its text comes back through a pipe.
// Any exception but ChildSkip from the body throws here with its message.
ChildRun run_in_child(const std::function<std::string()>& body);

// For a body of run_in_child: the process becomes the user nobody (65534, group 65534, no other
// groups), as an ordinary user it may write where that user may, and give no file to another.
void become_nobody();
// For a body of run_in_child: the process stays root but loses CAP_CHOWN, the right to give a file
// to another owner or to a group it is not in.
void drop_chown_capability();

// The output of a shell command, which must exit with 0.
std::string command_output(const std::string& command);
// `path` quoted for the shell.
std::string shell_quoted(const std::filesystem::path& path);

} // namespace fw::test
