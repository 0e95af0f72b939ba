/*
 * Helpers shared by the file and updater tests. TestDir makes a fresh folder with mkdtemp and
 * removes it with all its contents on destruction, and small helpers read, write and list files.
 * run_in_child runs a body in a forked process and brings its text back through a pipe.
 * become_nobody and drop_chown_capability lower such a child's rights. A global test environment
 * sets the temporary-file tag before any test runs, and is_temporary_name expects names made with
 * that tag.
 */
#include "test_dir.hpp"

#include "fw/atomic_file.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fw::test {

namespace {

// The child's exit code after a ChildSkip. run_in_child reads it as a skip, and any other non-zero
// code as a failure.
constexpr int exit_skipped = 77;

// The files are named with the host's tag, as the host's builder sets it.
struct HostTemporaryTag : ::testing::Environment {
    void SetUp() override { fw::set_temporary_file_tag("nuvek"); }
};

// Registered during static initialization. The test framework takes ownership of the object and
// calls SetUp before the first test.
[[maybe_unused]] const auto* const host_tag = ::testing::AddGlobalTestEnvironment(new HostTemporaryTag);

} // namespace

TestDir::TestDir() {
    // mkdtemp overwrites the trailing XXXXXX in place, which is why the template is a writable
    // std::string.
    std::string templ = (std::filesystem::temp_directory_path() / "fw-files-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = templ;
}

TestDir::~TestDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // A file that cannot be opened leaves in's failbit set, so the test is marked failed and goes
    // on with empty text.
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
    }
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    // Sorted because directory_iterator gives no defined order, so tests can compare against fixed
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

bool is_temporary_name(const std::string& name) {
    const std::string prefix = ".tmp-nuvek-";
    // The prefix is 11 characters, so a valid name is 11 + 16 + 1 + 6 = 34 characters long, with
    // '-' at index 27.
    if (name.size() != prefix.size() + 16 + 1 + 6 || !name.starts_with(prefix) ||
        name[prefix.size() + 16] != '-') {
        return false;
    }
    const auto hex = name.substr(prefix.size(), 16);
    const auto random = name.substr(prefix.size() + 17);
    // The hex part must be lower case. Characters go through unsigned char so the ctype functions
    // never see a negative value.
    return std::all_of(hex.begin(), hex.end(),
                       [](unsigned char c) { return std::isxdigit(c) && !std::isupper(c); }) &&
           std::all_of(random.begin(), random.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

ChildRun run_in_child(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::close(out[0]);
        std::string report;
        int code = 0;
        try {
            report = body();
        } catch (const ChildSkip& e) {
            report = e.what();
            code = exit_skipped;
        } catch (const std::exception& e) {
            report = std::string("exception: ") + e.what();
            code = 1;
        }
        (void)!::write(out[1], report.data(), report.size());
        ::_exit(code);
    }
    ::close(out[1]);
    std::string report;
    char buf[4096];
    ssize_t n;
    // The loop reads until end of file and retries when a signal interrupts read. Draining the
    // pipe before waitpid keeps a long report from blocking the child on a full pipe.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            report.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked before the generic failure test because 77 is itself a non-zero exit code.
    if (WIFEXITED(status) && WEXITSTATUS(status) == exit_skipped) {
        return {true, report};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("child failed: " + report);
    }
    return {false, report};
}

void become_nobody() {
    constexpr uid_t nobody = 65534;
    constexpr gid_t nogroup = 65534;
    // Groups and group IDs are changed while the process is still root. Once setresuid has dropped
    // root, these calls would fail.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nogroup, nogroup, nogroup) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0) {
        throw std::runtime_error(std::string("becoming nobody failed: ") + std::strerror(errno));
    }
}

void drop_chown_capability() {
    // The raw calls: the child is one thread, so its capabilities are the process's.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        throw std::runtime_error(std::string("capget failed: ") + std::strerror(errno));
    }
    // CAP_CHOWN is below 32, so its bit lies in the first word.
    constexpr unsigned chown_bit = 1u << CAP_CHOWN;
    // Clearing the bit from the permitted set as well means the process cannot take the right
    // back.
    data[0].effective &= ~chown_bit;
    data[0].permitted &= ~chown_bit;
    data[0].inheritable &= ~chown_bit;
    if (::syscall(SYS_capset, &header, data) != 0) {
        throw std::runtime_error(std::string("capset failed: ") + std::strerror(errno));
    }
}

std::string command_output(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        out.append(buf, n);
    }
    // pclose returns a wait status, so a non-zero exit or a death by signal both throw, with the
    // collected output in the message.
    const int status = ::pclose(pipe);
    if (status != 0) {
        throw std::runtime_error(command + " failed (" + std::to_string(status) + "): " + out);
    }
    return out;
}

std::string shell_quoted(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (const char c : path.string()) {
        // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace fw::test
