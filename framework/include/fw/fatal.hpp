// Internal faults that leave no sane state end the process at once.
#pragma once

#include <string_view>

namespace fw {

[[noreturn]] void fatal(std::string_view message);

} // namespace fw
