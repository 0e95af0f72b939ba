// Whether a shared object looks complete enough for the dynamic loader, judged from its headers
// without loading it (nothing of it runs). The loader maps each segment as the program headers
// describe it; a file cut short inside one makes it fault (SIGBUS) in whichever process loads it.
#pragma once

#include "fw/result.hpp"

#include <filesystem>
#include <string>

namespace fw {

// Success, or what is wrong: not readable, not a regular file (a FIFO there is refused without
// waiting for a writer), not an ELF shared object of this machine's kind, or shorter than its
// segments need. Reads the ELF and program headers only.
Status check_loadable_module(const std::string& path);

// The module's own file (its links resolved), for an engine that loads every file whose name ends
// in ".so" from the one folder it is given, and whose sandbox shows that folder alone (a link to
// another folder dangles in there): the file must be so named, the only such file of its folder,
// and pass check_loadable_module. Otherwise what is wrong, as check_loadable_module says it.
Result<std::filesystem::path> resolve_module_file(const std::filesystem::path& module);

} // namespace fw
