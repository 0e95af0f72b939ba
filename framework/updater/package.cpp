// Verifying and installing a downloaded package.
#include "fw/atomic_file.hpp"
#include "fw/base64.hpp"
#include "fw/updater.hpp"

namespace fw {
namespace {

// The feed may carry the .sig file's text itself or the strict Base64 of it.
std::optional<std::string> signature_file_text(const std::string& signature) {
    if (signature.starts_with("untrusted comment: ")) {
        return signature;
    }
    return base64_decode_strict(signature);
}

} // namespace

Result<VerifiedPackage> verify_package(const Update& update, std::string bytes,
                                       const MinisignPublicKey& key) {
    const auto text = signature_file_text(update.signature);
    const MinisignVerdict verdict =
        text ? minisign_verify(key, bytes, *text) : MinisignVerdict::malformed_signature;
    if (verdict != MinisignVerdict::valid) {
        return error(std::string("update signature check failed: ") + to_string(verdict));
    }
    return VerifiedPackage(std::move(bytes), update.version, update.signature);
}

Status install_package(const Update& update, const VerifiedPackage& package,
                       const std::filesystem::path& executable) {
    if (package.version() != update.version || package.signature() != update.signature) {
        return error("the package was verified for another update");
    }
    AtomicReplaceOptions options;
    options.mode = 0755;
    const ReplaceOutcome outcome = atomic_replace(executable, package.bytes(), options);
    if (outcome != ReplaceOutcome::ok) {
        return error(std::string("installing the update failed: ") + to_string(outcome));
    }
    return Status::success();
}

} // namespace fw
