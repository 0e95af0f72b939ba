// Verifying and installing a downloaded package.
#include "fw/base64.hpp"
#include "fw/updater.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace fw {
namespace {

// The feed may carry the .sig file's text itself or the strict Base64 of it.
std::optional<std::string> signature_file_text(const std::string& signature) {
    // Text that begins with the .sig file's first-line header is used as it stands; anything else
    // must be strict Base64.
    if (signature.starts_with("untrusted comment: ")) {
        return signature;
    }
    return base64_decode_strict(signature);
}

// Pieces are 1 MiB.
constexpr std::size_t piece_bytes = std::size_t{1} << 20;

// Reads a file in pieces of one buffer; a failed read ends it early and is remembered.
class PieceReader {
public:
    explicit PieceReader(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(piece_bytes), failed_(fd_ < 0) {}
    ~PieceReader() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // The view points into buffer_ and is valid only until the next call.
    std::optional<std::string_view> next() {
        while (!failed_) {
            const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n > 0) {
                return std::string_view(buffer_.data(), static_cast<std::size_t>(n));
            }
            if (n == 0) {
                break;
            }
            // An EINTR read is retried; any other error ends the reading and marks it failed.
            failed_ = errno != EINTR;
        }
        return std::nullopt;
    }
    bool failed() const { return failed_; }

private:
    int fd_;
    std::vector<char> buffer_;
    bool failed_;
};

} // namespace

Result<VerifiedPackage> verify_package(const Update& update, StagedFile file, const MinisignPublicKey& key) {
    const auto text = signature_file_text(update.signature);
    const auto signature = text ? parse_minisign_signature(*text) : std::nullopt;
    if (!signature) {
        return error(std::string("update signature check failed: ") +
                     to_string(MinisignVerdict::malformed_signature));
    }
    PieceReader reader(file.path());
    const MinisignVerdict verdict = minisign_verify_pieces(
        key, *signature, [&reader] { return reader.next(); }, legacy_signature_limit);
    // The read failure is checked before the verdict, so a short read is reported as a read error
    // rather than as a signature mismatch.
    if (reader.failed()) {
        return error("reading the downloaded update failed");
    }
    if (verdict != MinisignVerdict::valid) {
        return error(std::string("update signature check failed: ") + to_string(verdict));
    }
    return VerifiedPackage(std::move(file), update.version, update.signature);
}

Status install_package(const Update& update, VerifiedPackage& package) {
    // The package must have been verified for this very update, with the same version and
    // signature.
    if (package.version() != update.version || package.signature() != update.signature) {
        return error("the package was verified for another update");
    }
    if (package.file_.committed()) {
        return error("the package is installed already");
    }
    // The replacement is committed with mode 0755, so the installed file is executable.
    const ReplaceOutcome outcome = package.file_.commit(0755);
    if (outcome != ReplaceOutcome::ok) {
        return error(std::string("installing the update failed: ") + to_string(outcome));
    }
    return Status::success();
}

} // namespace fw
