// libsodium must be initialised once before its first use; every entry point of this library that
// calls libsodium goes through here first.
#pragma once

namespace fw::detail {

void ensure_sodium();

} // namespace fw::detail
