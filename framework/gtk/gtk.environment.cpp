/*
 * When data_dirs_with_schemas returns a folder list for the current XDG_DATA_DIRS, that list is
 * reported on stderr and set into the environment; when it returns none, the environment is left
 * as it is.
 */
#include "fw/data_dirs.hpp"
#include "fw/gtk_backend.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace fw::gtk {

void prepare_environment() {
    const char* given = std::getenv("XDG_DATA_DIRS");
    const std::optional<std::string> dirs = data_dirs_with_schemas(given);
    if (!dirs) {
        return;
    }
    std::fprintf(stderr,
                 "%s: XDG_DATA_DIRS (%s) names no folder with GSettings schemas, without which the web "
                 "engine's network process aborts: it is now %s\n",
                 program_invocation_short_name, given, dirs->c_str());
    // The 1 lets setenv overwrite any value already set.
    if (::setenv("XDG_DATA_DIRS", dirs->c_str(), 1) != 0) {
        std::perror("XDG_DATA_DIRS could not be set");
    }
}

} // namespace fw::gtk
