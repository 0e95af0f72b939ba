/*
 * Gives a readable name for a type_info, demangled with the Itanium C++ ABI, falling back to the
 * raw mangled name when that fails.
 */
#include "fw/state_registry.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace fw {

std::string type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

} // namespace fw
