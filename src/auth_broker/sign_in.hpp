// The browser sign-in of a workspace: checks, a request recorded as the workspace's open sign-in,
// the system browser, polling of the exchange, saving the credential and handing the session over.
#pragma once

#include "fw/app.hpp"
#include "fw/result.hpp"
#include "fw/runtime.hpp"
#include "fw/url.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nuvek {

// The task that a workspace window's navigation to the authorize address starts; a failure reaches
// the page as the status "failed".
fw::Task run_desktop_sign_in(fw::App app, std::string slug, fw::Url url);

// The flow: none when it ended silently or successfully, else the message it ended with.
asio::awaitable<std::optional<std::string>> desktop_sign_in(fw::App app, std::string slug, fw::Url url);

// Does `pending` still hold this request for the slug?
bool is_current_sign_in(const fw::App& app, const std::string& slug, const std::string& request_id);

// Blocking: records the request as finishing and saves the credential, all under `pending`; false
// when the sign-in is no longer current (nothing saved), or the store's message.
fw::Result<bool> commit_sign_in(const fw::App& app, const std::string& slug, const std::string& request_id,
                                const std::string& token, const std::string& target);

// Pieces of the flow.

// 64 lower-case hexadecimal characters: two random version-4 UUIDs without hyphens.
std::string make_request_id();
// Base64 (URL-safe, unpadded) of the SHA-256 of the proof's text.
std::string proof_challenge(std::string_view proof);
// The navigation URL with "desktop_request" and "desktop_challenge" appended to its query.
std::string browser_sign_in_url(const fw::Url& url, const std::string& request_id,
                                const std::string& challenge);
// {"id":…,"kind":"desktop","proof":…,"tenant":…}, compact.
std::string exchange_body(const std::string& request_id, const std::string& proof, const std::string& slug);

struct SignInReturn {
    std::string tenant;
    std::string token;
    std::string target;
};
std::optional<SignInReturn> read_sign_in_return(std::string_view text);

} // namespace nuvek
