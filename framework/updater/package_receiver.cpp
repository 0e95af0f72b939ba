/*
 * Receives an update download into a staged file beside target, through on_headers, then on_data
 * for each chunk, then finish. on_headers acts once: it announces the length and creates the file
 * unless that length passes cap. on_data enforces cap and the announced length; after any refusal
 * it drops the file and refuses every later chunk. finish turns the refusal, the HTTP outcome and
 * the byte count into either the file or an error.
 */
#include "fw/updater.hpp"

namespace fw {

PackageReceiver::PackageReceiver(std::filesystem::path target,
                                 std::function<void(const DownloadEvent&)> on_event, std::size_t cap)
    : target_(std::move(target)), on_event_(std::move(on_event)), cap_(cap) {}

void PackageReceiver::on_headers(std::size_t content_length) {
    if (started_) {
        return;
    }
    started_ = true;
    announced_ = content_length;
    on_event_(DownloadStarted{content_length});
    if (content_length > cap_) {
        refusal_ = "update package of " + std::to_string(content_length) + " bytes exceeds the limit";
        return;
    }
    file_ = StagedFile::create(target_);
    if (!file_) {
        refusal_ = "no file for the update can be made beside " + target_.string();
    }
}

bool PackageReceiver::on_data(std::string_view chunk) {
    // If no headers came, this starts the download with length 0, meaning unknown, so only cap
    // limits it.
    on_headers(0); // a no-op once the headers were seen
    if (refusal_.empty()) {
        const std::size_t total = received_ + chunk.size();
        if (total > cap_) {
            refusal_ = "update package exceeds the limit of " + std::to_string(cap_) + " bytes";
        } else if (announced_ != 0 && total > announced_) {
            refusal_ = "update package is longer than the announced " + std::to_string(announced_) + " bytes";
        } else if (!file_->append(chunk)) {
            refusal_ = "writing the update to " + file_->path().string() + " failed";
        }
    }
    if (!refusal_.empty()) {
        file_.reset(); // nothing of a refused package stays on disk
        return false;
    }
    received_ += chunk.size();
    on_event_(DownloadProgress{chunk.size()});
    return true;
}

Result<StagedFile> PackageReceiver::finish(const HttpResult& result) {
    // Whatever the outcome, the file leaves the receiver now: an unused one is deleted at once.
    std::optional<StagedFile> file = std::move(file_);
    file_.reset();
    if (!refusal_.empty()) {
        return error(refusal_);
    }
    // A refusal is reported ahead of any transport error or status code.
    if (const auto* failure = std::get_if<HttpError>(&result)) {
        return error("update download failed: " + failure->message);
    }
    const auto& response = std::get<HttpResponse>(result);
    if (response.status != 200) {
        return error("update download answered status " + std::to_string(response.status));
    }
    // An announced length of 0 skips this check, so the download is then bounded only by cap.
    if (announced_ != 0 && received_ != announced_) {
        return error("update download ended after " + std::to_string(received_) + " of " +
                     std::to_string(announced_) + " bytes");
    }
    if (!file) {
        return error("the update download gave no answer"); // headers never came
    }
    on_event_(DownloadFinished{});
    return std::move(*file);
}

} // namespace fw
