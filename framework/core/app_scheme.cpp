// The embedded pages' scheme, answered the same way by every backend.
#include "fw/backend.hpp"

namespace fw {

// Only host "app" is looked up, with an empty path or "/" served as "/index.html". Any other host
// or missing asset gets a plain-text "not found" body with the default status. A found asset gets
// status 200, its own type and security policy, nosniff, and its bytes moved in.
SchemeResponse answer_app_request(BackendEvents& events, const std::string& host, const std::string& path) {
    SchemeResponse response;
    std::optional<AssetResponse> asset;
    if (host == "app") {
        asset = events.asset(path.empty() || path == "/" ? "/index.html" : path);
    }
    if (!asset) {
        response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                            {"X-Content-Type-Options", "nosniff"}};
        response.body = "not found";
        return response;
    }
    response.status = 200;
    response.headers = {{"Content-Type", asset->content_type},
                        {"Content-Security-Policy", asset->content_security_policy},
                        {"X-Content-Type-Options", "nosniff"}};
    response.body = std::move(asset->bytes);
    return response;
}

} // namespace fw
