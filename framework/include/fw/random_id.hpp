// Random identifiers from the operating system's cryptographic random source, in lower-case hex.
#pragma once

#include <cstddef>
#include <string>

namespace fw {

// `bytes` random bytes as 2 × `bytes` hex digits.
std::string random_hex(std::size_t bytes);

// A version-4 UUID in its hyphenated form, "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
std::string uuid_v4();

// The same 32 digits without the hyphens.
std::string uuid_v4_simple();

} // namespace fw
