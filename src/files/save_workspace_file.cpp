// save_workspace_file: a workspace page hands over a document; the user picks where it goes.
#include "commands.hpp"
#include "files/chosen_file.hpp"
#include "files/document.hpp"
#include "workspaces/workspace_caller.hpp"

#include "fw/app.hpp"

namespace nuvek {

namespace {

constexpr const char* save_interrupted = "Save interrupted";

// The content is read in place: a copy of a 16 MB text would be a third copy of the document.
const std::string* content_of(const fw::Invocation& call) {
    auto it = call.args().find("content");
    return it != call.args().end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

} // namespace

fw::Task save_workspace_file(fw::Invocation call) {
    auto name = call.string_arg("name");
    if (!name) {
        call.reject(name.error());
        co_return;
    }
    const std::string* content = content_of(call);
    if (content == nullptr) {
        call.reject(call.string_arg("content").error()); // the bridge's own wording
        co_return;
    }
    auto encoding = call.optional_string_arg("encoding");
    if (!encoding) {
        call.reject(encoding.error());
        co_return;
    }
    auto caller = workspace_slug_for_call(call);
    if (!caller) {
        call.reject(caller.error());
        co_return;
    }
    auto document = files::prepare_document(*name, *content, *encoding);
    if (!document) {
        call.reject(document.error());
        co_return;
    }
    // The call lives in this frame until the end: a "utf8" document is written straight from the text
    // the call holds.
    const files::DocumentBytes bytes = std::move(*document);
    auto saved =
        co_await files::write_chosen_file(call.app(), call.document(), std::move(*name), bytes.view());
    if (!saved) {
        call.reject(save_interrupted);
    } else if (!saved->ok()) {
        call.reject(saved->error());
    } else {
        call.resolve(saved->value());
    }
}

} // namespace nuvek
