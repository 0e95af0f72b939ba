// Commands whose bodies are still being written; each answers so the page never waits.
// Entries leave this file as their modules land.
#include "commands.hpp"

namespace nuvek {

namespace {
void not_yet(fw::Invocation& call) { call.reject("This command is not available in this build."); }
} // namespace

fw::Task resume_desktop_session(fw::Invocation call) {
    not_yet(call);
    co_return;
}
fw::Task forget_desktop_session(fw::Invocation call) {
    not_yet(call);
    co_return;
}
fw::Task cancel_desktop_sign_in(fw::Invocation call) {
    not_yet(call);
    co_return;
}

} // namespace nuvek
