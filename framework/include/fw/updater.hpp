// The self-updater: asks the update feed whether a newer version exists, downloads the package and
// checks its minisign signature against the configured key before anything is kept, and installs it
// by replacing the executable file atomically.
//
// Feed: the endpoint templates are filled ({{target}}, {{arch}}, {{current_version}}) and fetched
// with GET. 204 means no update; 200 carries a JSON object {"version", "notes", "pub_date", "url",
// "signature"}: "version" a semantic version, "url" an https address of the package, "signature" the
// text of the package's minisign .sig file or the strict Base64 of that text; "notes" and "pub_date"
// are optional texts; other members are ignored. A version that is not newer than the running one is
// no update: the updater never downgrades.
#pragma once

#include "fw/http_client.hpp"
#include "fw/minisign.hpp"
#include "fw/result.hpp"
#include "fw/semver.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fw {

namespace detail {
struct UpdaterState;
}

// The processor architecture as uname names it ("x86_64", "aarch64", ...).
std::string current_arch();

struct UpdaterConfig {
    std::vector<std::string> endpoints; // URL templates, tried in order
    std::string pubkey;                 // Base64 of the minisign public key file's text
    bool require_signed = true;         // unsigned updates are never accepted; false is refused
    std::string current_version;        // the running version, a semantic version
    std::string target = "linux";
    std::string arch = current_arch();
    std::filesystem::path executable; // the file that install replaces
};

struct NoUpdate {};

struct Update {
    std::string version;
    std::string current_version;
    std::string date; // "pub_date", empty when the feed gives none
    std::string body; // "notes", empty when the feed gives none
    std::string url;
    std::string signature;
};

// Error texts are for the developer's log; the control page shows its own.
using CheckResult = std::variant<NoUpdate, Update, Error>;

struct DownloadStarted {
    std::size_t content_length = 0; // 0 when the server announces none
};
struct DownloadProgress {
    std::size_t chunk_length = 0;
};
struct DownloadFinished {};
using DownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;

// Package bytes whose signature has been checked against the configured key. Only
// `verify_package` makes one, so install cannot be handed bytes that were not verified.
class VerifiedPackage {
public:
    VerifiedPackage(VerifiedPackage&&) = default;
    VerifiedPackage& operator=(VerifiedPackage&&) = default;
    VerifiedPackage(const VerifiedPackage&) = delete;
    VerifiedPackage& operator=(const VerifiedPackage&) = delete;

    const std::string& bytes() const { return bytes_; }
    const std::string& version() const { return version_; }
    const std::string& signature() const { return signature_; }

private:
    friend Result<VerifiedPackage> verify_package(const Update&, std::string, const MinisignPublicKey&);
    VerifiedPackage(std::string bytes, std::string version, std::string signature)
        : bytes_(std::move(bytes)), version_(std::move(version)), signature_(std::move(signature)) {}

    std::string bytes_;
    std::string version_;
    std::string signature_;
};

// --- The steps, each usable on its own ---------------------------------------------------------

// Fills the placeholders of one endpoint template; the values are percent-encoded where they hold
// anything but letters, digits and "-._~".
std::string fill_endpoint(std::string_view endpoint, const UpdaterConfig& config);

// Decides what one feed answer means for the running version.
CheckResult read_feed_answer(long status, std::string_view body, const Semver& current);

// Checks `bytes` against the update's signature. On failure the bytes are dropped.
Result<VerifiedPackage> verify_package(const Update& update, std::string bytes, const MinisignPublicKey& key);

// Replaces `executable` with the package (mode 0755), if the package was verified for `update`.
Status install_package(const Update& update, const VerifiedPackage& package,
                       const std::filesystem::path& executable);

// Collects one streamed download under a size cap, reporting its events.
class PackageReceiver {
public:
    static constexpr std::size_t default_cap = std::size_t{512} * 1024 * 1024;

    explicit PackageReceiver(std::function<void(const DownloadEvent&)> on_event,
                             std::size_t cap = default_cap);

    void on_headers(std::size_t content_length);
    bool on_data(std::string_view chunk); // false stops the transfer
    // The whole package once the transfer ended with status 200 and every announced byte.
    Result<std::string> finish(const HttpResult& result);

private:
    std::function<void(const DownloadEvent&)> on_event_;
    std::size_t cap_;
    std::size_t announced_ = 0;
    bool started_ = false;
    std::string bytes_;
    std::string refusal_; // why on_data stopped the transfer
};

// --- The updater ------------------------------------------------------------------------------

class Updater {
public:
    // A configuration whose key or version does not parse, without endpoints, or with
    // require_signed false is a programming fault: std::invalid_argument.
    Updater(UpdaterConfig config, HttpClient& http);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // `done` runs once, on the HTTP client's thread.
    void check(std::chrono::milliseconds timeout, std::function<void(CheckResult)> done);

    // Events and `done` run on the HTTP client's thread; `done` gets the verified package or an error.
    void download(const Update& update, std::chrono::milliseconds timeout,
                  std::function<void(const DownloadEvent&)> on_event,
                  std::function<void(Result<VerifiedPackage>)> done);

    // Blocking disk work: run it off the main thread.
    Status install(const Update& update, const VerifiedPackage& package) const;

    const UpdaterConfig& config() const;

private:
    std::shared_ptr<const detail::UpdaterState> shared_;
    HttpClient& http_;
};

} // namespace fw
