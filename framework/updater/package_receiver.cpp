#include "fw/updater.hpp"

namespace fw {

PackageReceiver::PackageReceiver(std::function<void(const DownloadEvent&)> on_event, std::size_t cap)
    : on_event_(std::move(on_event)), cap_(cap) {}

void PackageReceiver::on_headers(std::size_t content_length) {
    if (started_) {
        return;
    }
    started_ = true;
    announced_ = content_length;
    on_event_(DownloadStarted{content_length});
    if (content_length > cap_) {
        refusal_ = "update package of " + std::to_string(content_length) + " bytes exceeds the limit";
    } else {
        bytes_.reserve(content_length);
    }
}

bool PackageReceiver::on_data(std::string_view chunk) {
    on_headers(0); // a no-op once the headers were seen
    if (refusal_.empty()) {
        const std::size_t total = bytes_.size() + chunk.size();
        if (total > cap_) {
            refusal_ = "update package exceeds the limit of " + std::to_string(cap_) + " bytes";
        } else if (announced_ != 0 && total > announced_) {
            refusal_ = "update package is longer than the announced " + std::to_string(announced_) + " bytes";
        }
    }
    if (!refusal_.empty()) {
        return false;
    }
    bytes_.append(chunk);
    on_event_(DownloadProgress{chunk.size()});
    return true;
}

Result<std::string> PackageReceiver::finish(const HttpResult& result) {
    if (!refusal_.empty()) {
        return error(refusal_);
    }
    if (const auto* failure = std::get_if<HttpError>(&result)) {
        return error("update download failed: " + failure->message);
    }
    const auto& response = std::get<HttpResponse>(result);
    if (response.status != 200) {
        return error("update download answered status " + std::to_string(response.status));
    }
    if (announced_ != 0 && bytes_.size() != announced_) {
        return error("update download ended after " + std::to_string(bytes_.size()) + " of " +
                     std::to_string(announced_) + " bytes");
    }
    on_event_(DownloadFinished{});
    return std::move(bytes_);
}

} // namespace fw
