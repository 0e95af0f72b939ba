/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest and throws runtime_error when the call fails
 * or writes a length other than the digest's size.
 */
#include "fw/base64.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace fw {

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return digest;
}

} // namespace fw
