#include "test_dir.hpp"

#include "fw/atomic_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fw::test {

namespace {

// The files are named with the host's tag, as the host's builder sets it.
struct HostTemporaryTag : ::testing::Environment {
    void SetUp() override { fw::set_temporary_file_tag("nuvek"); }
};

[[maybe_unused]] const auto* const host_tag = ::testing::AddGlobalTestEnvironment(new HostTemporaryTag);

} // namespace

TestDir::TestDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "fw-files-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = templ;
}

TestDir::~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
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
    std::sort(names.begin(), names.end());
    return names;
}

bool is_temporary_name(const std::string& name) {
    const std::string prefix = ".tmp-nuvek-";
    if (name.size() != prefix.size() + 16 + 1 + 6 || !name.starts_with(prefix) ||
        name[prefix.size() + 16] != '-') {
        return false;
    }
    const auto hex = name.substr(prefix.size(), 16);
    const auto random = name.substr(prefix.size() + 17);
    return std::all_of(hex.begin(), hex.end(),
                       [](unsigned char c) { return std::isxdigit(c) && !std::isupper(c); }) &&
           std::all_of(random.begin(), random.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

} // namespace fw::test
