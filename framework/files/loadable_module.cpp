/*
 * Checks that a path names a complete 64-bit little-endian ELF shared object for the machine this
 * code was built for. It reads only the ELF header and the program headers with pread.
 * resolve_module_file first resolves symlinks, then requires a .so name that is the only .so in
 * its folder, and then runs that check on the resolved file. Every refusal comes back as error
 * text describing the file.
 */
#include "fw/loadable_module.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fw {

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half own_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half own_machine = EM_AARCH64;
#else
#error "check_loadable_module knows no ELF machine for this architecture"
#endif

// Closes the descriptor on every return path of check_loadable_module.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Repeats pread until all bytes are read, retrying on EINTR. A read of 0 means the end of the file
// came first, so a short file returns false.
bool read_at(int fd, void* into, std::size_t size, off_t offset) {
    auto* out = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Whether `length` bytes from `offset` lie in a file of `size` bytes; no sum is formed, so that
// offsets near the top of the range cannot wrap round to a small one.
bool within(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    // For example, size 100, offset 90 and length 20: 20 <= 10 fails.
    return offset <= size && length <= size - offset;
}

} // namespace

Status check_loadable_module(const std::string& path) {
    // Not blocking: a FIFO put where the module was must not hold the caller until someone writes.
    Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        return error(std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return error("is not a regular file");
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    Elf64_Ehdr header{};
    // The size is checked before reading, so a file shorter than the header is reported as not
    // ELF.
    if (size < sizeof header || !read_at(file.fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return error("is not an ELF file");
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != own_machine || header.e_type != ET_DYN) {
        return error("is not a shared object for this machine");
    }
    // The entry size must equal the struct size for the array read below to be valid. e_phnum is
    // 16 bits, so its product with the header size cannot overflow 64 bits.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        !within(size, header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr))) {
        return error("is cut short: its program headers are missing (" + std::to_string(size) + " bytes)");
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!read_at(file.fd, segments.data(), segments.size() * sizeof(Elf64_Phdr),
                 static_cast<off_t>(header.e_phoff))) {
        return error("cannot be read");
    }
    bool loads = false;
    for (const Elf64_Phdr& segment : segments) {
        // Only loadable and dynamic segments are checked against the file size; all other segment
        // types are skipped.
        if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) {
            continue;
        }
        // A PT_DYNAMIC segment alone does not count as something to load.
        loads = loads || segment.p_type == PT_LOAD;
        if (!within(size, segment.p_offset, segment.p_filesz)) {
            return error("is cut short: " + std::to_string(size) + " bytes where a segment needs " +
                         std::to_string(segment.p_filesz) + " from " + std::to_string(segment.p_offset));
        }
    }
    if (!loads) {
        return error("has nothing to load");
    }
    return Status::success();
}

Result<std::filesystem::path> resolve_module_file(const std::filesystem::path& module) {
    std::error_code ec;
    // canonical follows symlinks, so the extension, folder and ELF checks all apply to the real
    // file.
    const std::filesystem::path real = std::filesystem::canonical(module, ec);
    if (ec) {
        return error("cannot be resolved: " + ec.message());
    }
    if (real.extension() != ".so") {
        return error("is " + real.string() +
                     ", a name that the engine does not load (it loads only .so files)");
    }
    // Any other .so in the same folder is refused. A failure to read the folder ends the loop with
    // ec set, which is checked after it.
    for (const auto& entry : std::filesystem::directory_iterator(real.parent_path(), ec)) {
        if (entry.path() != real && entry.path().extension() == ".so") {
            return error("is " + real.string() + ", whose folder holds " + entry.path().filename().string() +
                         " too, which the engine would load as well");
        }
    }
    if (ec) {
        return error("is " + real.string() + ", whose folder cannot be read: " + ec.message());
    }
    if (Status loadable = check_loadable_module(real.string()); !loadable) {
        return error(loadable.error());
    }
    return real;
}

} // namespace fw
