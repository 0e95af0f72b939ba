#include "fw/loadable_module.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

namespace {

using fw::test::read_file;
using fw::test::TestDir;
using fw::test::write_file;

// `bytes` with the 64-bit field at `offset` set to `value`.
std::string with_field(std::string bytes, std::size_t offset, std::uint64_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

// The web process module of this build: a real shared object of this machine.
std::string module_bytes() {
    return read_file(FW_TEST_WEBPROCESS_MODULE);
}

// Where the last of its loaded segments ends in the file: a cut past it (debug sections, the
// section table) costs the loader nothing.
std::size_t segments_end(const std::string& bytes) {
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    std::size_t end = 0;
    for (int i = 0; i < header->e_phnum; ++i) {
        const auto* segment =
            reinterpret_cast<const Elf64_Phdr*>(bytes.data() + header->e_phoff + i * sizeof(Elf64_Phdr));
        if (segment->p_type == PT_LOAD) {
            end = std::max<std::size_t>(end, segment->p_offset + segment->p_filesz);
        }
    }
    return end;
}

// How a module loaded into a child process ends: 0 when loaded, 1 when refused, or the signal
// that ended it.
int load_in_child(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(LoadableModule, AWholeModuleAndOneWithoutItsSectionTablePass) {
    TestDir dir;
    const std::string whole = module_bytes();
    ASSERT_GT(whole.size(), 4096u);
    write_file(dir.path() / "whole.so", whole);
    EXPECT_TRUE(fw::check_loadable_module((dir.path() / "whole.so").string()));
    // The loader needs neither the section headers nor what follows the segments: cut there, the
    // module still loads.
    const std::size_t end = segments_end(whole);
    ASSERT_LT(end, whole.size());
    write_file(dir.path() / "sections.so", whole.substr(0, end));
    EXPECT_TRUE(fw::check_loadable_module((dir.path() / "sections.so").string()));
    EXPECT_EQ(load_in_child((dir.path() / "sections.so").string()), 0);
}

TEST(LoadableModule, DamagedModulesAreNamedWithWhatIsWrong) {
    TestDir dir;
    const std::string whole = module_bytes();
    std::string other_machine = whole;
    other_machine[offsetof(Elf64_Ehdr, e_machine)] = static_cast<char>(EM_RISCV);
    std::string executable = whole;
    executable[offsetof(Elf64_Ehdr, e_type)] = static_cast<char>(ET_EXEC);
    // Offsets near the top of the range, where offset + size wraps round to a small number.
    constexpr std::uint64_t wraps = UINT64_MAX - 8;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(whole.data());
    const std::size_t first_segment = header->e_phoff;
    ASSERT_EQ(reinterpret_cast<const Elf64_Phdr*>(whole.data() + first_segment)->p_type, PT_LOAD);
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    const Case cases[] = {
        {"empty", "", "is not an ELF file"},
        {"text", std::string(200, 'x'), "is not an ELF file"},
        {"header only", whole.substr(0, 40), "is not an ELF file"},
        {"no program headers", whole.substr(0, sizeof(Elf64_Ehdr) + 8), "program headers are missing"},
        {"first page", whole.substr(0, 4096), "is cut short"},
        {"half its segments", whole.substr(0, segments_end(whole) / 2), "is cut short"},
        {"one byte short", whole.substr(0, segments_end(whole) - 1), "is cut short"},
        {"other machine", other_machine, "not a shared object for this machine"},
        {"not shared", executable, "not a shared object for this machine"},
        {"program headers wrap", with_field(whole, offsetof(Elf64_Ehdr, e_phoff), wraps),
         "program headers are missing"},
        {"segment wraps", with_field(whole, first_segment + offsetof(Elf64_Phdr, p_offset), wraps),
         "is cut short"},
    };
    for (const Case& c : cases) {
        const auto path = dir.path() / "module.so";
        write_file(path, c.bytes);
        fw::Status checked = fw::check_loadable_module(path.string());
        ASSERT_FALSE(checked) << c.name;
        EXPECT_NE(checked.error().find(c.says), std::string::npos) << c.name << ": " << checked.error();
    }
    EXPECT_NE(fw::check_loadable_module((dir.path() / "absent.so").string()).error().find("cannot be opened"),
              std::string::npos);
}

// A FIFO swapped in for the module has no writer: opening it must not wait for one.
TEST(LoadableModule, AFifoAtTheModulePathIsRefusedWithoutWaiting) {
    TestDir dir;
    const auto path = dir.path() / "module.so";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    auto checked = std::async(std::launch::async, [&] { return fw::check_loadable_module(path.string()); });
    if (checked.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the check waits for a writer of the FIFO";
        // Releases the waiting check: with a reader there, a writer can open at once.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    const fw::Status status = checked.get();
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("is not a regular file"), std::string::npos) << status.error();
}

// What the check spares the engine's processes: the loader faults on a module cut inside a segment.
TEST(LoadableModule, TheLoaderFaultsOnAModuleCutShort) {
    TestDir dir;
    const auto path = dir.path() / "half.so";
    const std::string whole = module_bytes();
    write_file(path, whole.substr(0, segments_end(whole) / 2));
    ASSERT_FALSE(fw::check_loadable_module(path.string()));
    EXPECT_EQ(load_in_child(path.string()), SIGBUS);
}

// A package may lay the module out as a link; the engine is to be given the real file's folder.
TEST(LoadableModule, TheRealFileOfALinkedModuleIsWhatTheEngineLoads) {
    TestDir dir;
    namespace fs = std::filesystem;
    const std::string whole = module_bytes();
    for (const char* folder : {"install", "own", "versioned", "shared", "cut"}) {
        fs::create_directory(dir.path() / folder);
    }
    write_file(dir.path() / "own/libmodule.so", whole);
    write_file(dir.path() / "versioned/libmodule.so.1", whole);
    write_file(dir.path() / "shared/libmodule.so", whole);
    write_file(dir.path() / "shared/libother.so", whole);
    write_file(dir.path() / "cut/libmodule.so", whole.substr(0, segments_end(whole) / 2));
    struct Case {
        const char* target; // what install/libmodule.so links to, relative to the test folder
        const char* says;   // nullptr: resolved to the target
    };
    const Case cases[] = {
        {"own/libmodule.so", nullptr},
        {"versioned/libmodule.so.1", "a name that the engine does not load"},
        {"shared/libmodule.so", "whose folder holds libother.so too"},
        {"cut/libmodule.so", "is cut short"},
        {"absent/libmodule.so", "cannot be resolved"},
    };
    const fs::path link = dir.path() / "install/libmodule.so";
    for (const Case& c : cases) {
        fs::remove(link);
        fs::create_symlink(fs::relative(dir.path() / c.target, link.parent_path()), link);
        auto real = fw::resolve_module_file(link);
        if (c.says == nullptr) {
            ASSERT_TRUE(real) << c.target << ": " << real.error();
            EXPECT_EQ(*real, fs::canonical(dir.path() / c.target));
        } else {
            ASSERT_FALSE(real) << c.target;
            EXPECT_NE(real.error().find(c.says), std::string::npos) << c.target << ": " << real.error();
        }
    }
    // A module that is no link is its own real file.
    fs::remove(link);
    write_file(link, whole);
    auto plain = fw::resolve_module_file(link);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, fs::canonical(link));
}

} // namespace
