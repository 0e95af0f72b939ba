// A fresh folder per test, removed afterwards, and small file helpers.
#pragma once

#include <filesystem>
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

} // namespace fw::test
