/*
 * Decides which organisation a calling window belongs to, or which service page made a call. The
 * label must first yield a slug. Then an address, either the calling page's or the window's
 * current one read on the main thread, must parse and be an allowed navigation for that slug. An
 * address that cannot be had at all is answered with workspace_unavailable, kept apart from
 * workspace_required.
 */
#include "workspaces/workspace_caller.hpp"

#include "service_url.hpp"

#include "fw/url.hpp"

#include <optional>
#include <utility>

namespace nuvek {

namespace {

// The slug rule read off the label; the address decides the rest.
fw::Result<std::string> slug_of(const std::string& label) {
    auto slug = workspace_slug_from_label(label);
    if (!slug) {
        return fw::error(workspace_required);
    }
    return std::string(*slug);
}

fw::Result<std::string> judge(const std::string& slug, const std::string& url) {
    auto parsed = fw::Url::parse(url);
    if (!parsed || !is_allowed_navigation(slug, *parsed)) {
        return fw::error(workspace_required);
    }
    return slug;
}

} // namespace

asio::awaitable<fw::Result<std::string>> workspace_slug_for_window(fw::App app, std::string label) {
    auto slug = slug_of(label);
    if (!slug) {
        co_return slug;
    }
    // Named first: GCC 12 destroys the captures of a lambda written inside co_await twice.
    auto read_url = [app, label] { return app.url(label); };
    // An empty optional and a failed read both mean the window's address could not be had.
    std::optional<fw::Result<std::string>> url = co_await app.on_main(std::move(read_url));
    if (!url || !url->ok()) {
        co_return fw::error(workspace_unavailable);
    }
    co_return judge(*slug, url->value());
}

fw::Result<std::string> workspace_slug_for_call(const fw::Invocation& call) {
    auto slug = slug_of(call.label());
    if (!slug) {
        return slug;
    }
    // A call that carries no page address is unavailable rather than outside the workspace.
    if (call.page_url().empty()) {
        return fw::error(workspace_unavailable);
    }
    return judge(*slug, call.page_url());
}

fw::Result<fw::Url> service_page_of_call(const fw::Invocation& call, const char* refusal) {
    // The emptiness check comes before parsing, so a missing address never gets the caller's
    // refusal.
    if (call.page_url().empty()) {
        return fw::error(workspace_unavailable);
    }
    auto parsed = fw::Url::parse(call.page_url());
    if (!parsed || !is_service_origin(*parsed)) {
        return fw::error(refusal);
    }
    return std::move(*parsed);
}

fw::Result<fw::Url> workspace_page_of_call(const fw::Invocation& call, const char* refusal) {
    // The label is checked first, so any window other than a workspace is refused without its
    // address being looked at.
    if (!is_workspace_label(call.label())) {
        return fw::error(refusal);
    }
    return service_page_of_call(call, refusal);
}

} // namespace nuvek
