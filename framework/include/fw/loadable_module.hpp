// Whether a shared object looks complete enough for the dynamic loader, judged from its headers
// without loading it (nothing of it runs). The loader maps each segment as the program headers
// describe it; a file cut short inside one makes it fault (SIGBUS) in whichever process loads it.
#pragma once

#include "fw/result.hpp"

#include <string>

namespace fw {

// Success, or what is wrong: not readable, not a regular file (a FIFO there is refused without
// waiting for a writer), not an ELF shared object of this machine's kind, or shorter than its
// segments need. Reads the ELF and program headers only.
Status check_loadable_module(const std::string& path);

} // namespace fw
