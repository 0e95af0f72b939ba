// Commands whose bodies are still being written; each answers so the page never waits.
// Entries leave this file as their modules land.
#include "commands.hpp"

namespace nuvek {} // namespace nuvek
