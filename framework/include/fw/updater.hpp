// The self-updater: asks the update feed whether a newer version exists, downloads the package to a
// temporary file beside the executable (never into memory, whatever its size), checks its minisign
// signature against the configured key from that file, and installs it by renaming the file over
// the executable. A package that does not verify is deleted and never installed.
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
#include "fw/staged_file.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

// A downloaded package file whose signature has been checked against the configured key. Only
// `verify_package` makes one, so install cannot be handed a file that was not verified. The file
// is deleted when the package goes, unless it was installed.
class VerifiedPackage {
public:
    VerifiedPackage(VerifiedPackage&&) = default;
    VerifiedPackage& operator=(VerifiedPackage&&) = default;
    VerifiedPackage(const VerifiedPackage&) = delete;
    VerifiedPackage& operator=(const VerifiedPackage&) = delete;

    const std::filesystem::path& path() const { return file_.path(); }
    const std::string& version() const { return version_; }
    const std::string& signature() const { return signature_; }

private:
    friend Result<VerifiedPackage> verify_package(const Update&, StagedFile, const MinisignPublicKey&);
    friend Status install_package(const Update&, VerifiedPackage&);
    VerifiedPackage(StagedFile file, std::string version, std::string signature)
        : file_(std::move(file)), version_(std::move(version)), signature_(std::move(signature)) {}

    StagedFile file_;
    std::string version_;
    std::string signature_;
};

// --- The steps, each usable on its own ---------------------------------------------------------

// Fills the placeholders of one endpoint template; the values are percent-encoded where they hold
// anything but letters, digits and "-._~".
std::string fill_endpoint(std::string_view endpoint, const UpdaterConfig& config);

// Decides what one feed answer means for the running version.
CheckResult read_feed_answer(long status, std::string_view body, const Semver& current);

// A package under a legacy minisign signature (one over the bytes themselves) is read into memory
// to be checked, so it is accepted only up to this size; prehashed signatures have no such limit.
inline constexpr std::size_t legacy_signature_limit = std::size_t{16} * 1024 * 1024;

// Checks the staged file against the update's signature, reading it in pieces. On failure the file
// is deleted.
Result<VerifiedPackage> verify_package(const Update& update, StagedFile file, const MinisignPublicKey& key);

// Renames the package over the file it was downloaded beside (mode 0755), if the package was
// verified for `update`. Once installed, the package cannot be installed again.
Status install_package(const Update& update, VerifiedPackage& package);

// Writes one streamed download to a temporary file beside `target`, under a size cap, reporting its
// events.
class PackageReceiver {
public:
    static constexpr std::size_t default_cap = std::size_t{512} * 1024 * 1024;

    PackageReceiver(std::filesystem::path target, std::function<void(const DownloadEvent&)> on_event,
                    std::size_t cap = default_cap);

    void on_headers(std::size_t content_length);
    bool on_data(std::string_view chunk); // false stops the transfer
    // The whole package once the transfer ended with status 200 and every announced byte.
    Result<StagedFile> finish(const HttpResult& result);

private:
    std::filesystem::path target_;
    std::function<void(const DownloadEvent&)> on_event_;
    std::size_t cap_;
    std::size_t announced_ = 0;
    std::size_t received_ = 0;
    bool started_ = false;
    std::optional<StagedFile> file_;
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
    // The package is written and read back on that thread (disk work, in pieces).
    void download(const Update& update, std::chrono::milliseconds timeout,
                  std::function<void(const DownloadEvent&)> on_event,
                  std::function<void(Result<VerifiedPackage>)> done);

    // Blocking disk work: run it off the main thread, one install at a time.
    Status install(const Update& update, VerifiedPackage& package) const;

    const UpdaterConfig& config() const;

private:
    std::shared_ptr<const detail::UpdaterState> shared_;
    HttpClient& http_;
};

} // namespace fw
