/*
 * Checks minisign public key and signature parsing and verification, using key files and fixtures
 * found through the FW_TEST_KEYS_DIR and FW_CRYPTO_FIXTURES_DIR macros. The fixture loads test.pub
 * and message.bin before each test. Each test then parses a signature first, or passes the
 * signature file's text straight to minisign_verify, and compares the MinisignVerdict. The
 * verdicts separate a bad message signature, a bad global signature over the trusted comment, a
 * key id mismatch, a malformed file, and a legacy signature over the caller's size limit. Both the
 * legacy and the prehashed algorithm are covered, as is minisign_verify_pieces, which pulls the
 * message through a callback.
 */
#include "fw/base64.hpp"
#include "fw/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using fw::MinisignVerdict;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // A file that fails to open leaves in failed. The test is then marked failed but goes on with
    // empty text.
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
    }
    return s.str();
}

std::string key_file(const char* name) {
    return read_file(std::string(FW_TEST_KEYS_DIR) + "/" + name);
}

std::string fixture(const char* name) {
    return read_file(std::string(FW_CRYPTO_FIXTURES_DIR) + "/" + name);
}

class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        auto parsed = fw::parse_minisign_public_key(key_file("test.pub"));
        ASSERT_TRUE(parsed);
        // An ASSERT in SetUp stops the test before its body runs when the key does not parse.
        key = *parsed;
        message = fixture("message.bin");
    }

    fw::MinisignPublicKey key;
    std::string message;
};

TEST_F(Minisign, PublicKeyParsesFromTextAndFromItsBase64) {
    const std::string text = key_file("test.pub");
    const auto from_base64 = fw::parse_minisign_public_key_base64(fw::base64_encode(text));
    ASSERT_TRUE(from_base64);
    EXPECT_EQ(from_base64->key_id, key.key_id);
    EXPECT_EQ(from_base64->key, key.key);
    // The comment names the key id as a number, whose little-endian bytes the key line carries.
    const fw::MinisignKeyId id = {0x3D, 0x2F, 0xAE, 0xAB, 0x26, 0x5E, 0xAA, 0xDE};
    EXPECT_NE(text.find("DEAA5E26ABAE2F3D"), std::string::npos);
    // Read in pairs from the end, the hex in the comment gives the stored bytes: its last pair,
    // 3D, is the first byte.
    EXPECT_EQ(key.key_id, id);
}

TEST_F(Minisign, PublicKeyRejectsDamagedFiles) {
    const std::string text = key_file("test.pub");
    // The key line is taken after the first line end and cut to 56 characters, so no line end
    // comes with it.
    const std::string key_line = text.substr(text.find('\n') + 1, 56);
    const std::string cases[] = {
        key_line,                                                 // no comment line
        "comment: x\n" + key_line + "\n",                         // wrong comment prefix
        "untrusted comment: x\n" + key_line + "\nextra\n",        // a third line
        "untrusted comment: x\n" + key_line.substr(0, 52) + "\n", // key too short
        "untrusted comment: x\nRU" + key_line.substr(2) + "\n",   // algorithm "ED" is not a key algorithm
        "untrusted comment: x\n" + key_line + " \n",              // trailing space in the Base64
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(fw::parse_minisign_public_key(c)) << c;
    }
    EXPECT_FALSE(fw::parse_minisign_public_key_base64(text)); // text where Base64 is expected
    // CRLF line ends are accepted, though a trailing space inside the key line is not.
    EXPECT_TRUE(fw::parse_minisign_public_key("untrusted comment: x\r\n" + key_line + "\r\n"));
}

TEST_F(Minisign, VerifiesLegacyAndPrehashedSignaturesOfTheCli) {
    // Both fixtures sign the same message. The legacy one carries the trusted comment checked
    // below.
    const auto legacy = fw::parse_minisign_signature(fixture("message.bin.legacy.minisig"));
    const auto prehashed = fw::parse_minisign_signature(fixture("message.bin.prehashed.minisig"));
    ASSERT_TRUE(legacy && prehashed);
    EXPECT_EQ(legacy->algorithm, fw::MinisignAlgorithm::legacy);
    EXPECT_EQ(prehashed->algorithm, fw::MinisignAlgorithm::prehashed);
    EXPECT_EQ(legacy->trusted_comment, "file:message.bin legacy");
    EXPECT_EQ(fw::minisign_verify(key, message, *legacy), MinisignVerdict::valid);
    EXPECT_EQ(fw::minisign_verify(key, message, *prehashed), MinisignVerdict::valid);
}

// Pieces of every size give the verdict of the whole message; a legacy signature is refused once
// the message outgrows what the caller will hold.
TEST_F(Minisign, VerifiesAMessageReadInPieces) {
    const auto legacy = fw::parse_minisign_signature(fixture("message.bin.legacy.minisig"));
    const auto prehashed = fw::parse_minisign_signature(fixture("message.bin.prehashed.minisig"));
    ASSERT_TRUE(legacy && prehashed);
    const auto verify = [&](const fw::MinisignSignature& sig, const std::string& bytes, std::size_t piece,
                            std::size_t legacy_limit) {
        // at is set to zero on each call, so every verify feeds the bytes from the start. The
        // callback gives views of at most piece bytes, then nullopt.
        std::size_t at = 0;
        return fw::minisign_verify_pieces(
            key, sig,
            [&]() -> std::optional<std::string_view> {
                if (at == bytes.size()) {
                    return std::nullopt;
                }
                const auto view = std::string_view(bytes).substr(at, piece);
                at += view.size();
                return view;
            },
            legacy_limit);
    };
    std::string flipped = message;
    // One flipped bit in byte 7 must give bad_signature for every piece size, whether 1, 5 or the
    // whole message.
    flipped[7] ^= 0x04;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, message.size()}) {
        for (const auto* sig : {&*legacy, &*prehashed}) {
            EXPECT_EQ(verify(*sig, message, piece, message.size()), MinisignVerdict::valid) << piece;
            EXPECT_EQ(verify(*sig, flipped, piece, message.size()), MinisignVerdict::bad_signature) << piece;
        }
        // The last argument caps how much a legacy signature may gather. One byte under the
        // message size gives legacy_too_large, while a prehashed signature passes even with a cap
        // of 0.
        EXPECT_EQ(verify(*legacy, message, piece, message.size() - 1), MinisignVerdict::legacy_too_large);
        EXPECT_EQ(verify(*prehashed, message, piece, 0), MinisignVerdict::valid);
    }
    auto tampered = *prehashed;
    tampered.trusted_comment += "!";
    // Only the trusted comment changed, and the piecewise path reports it as a bad global
    // signature.
    EXPECT_EQ(verify(tampered, message, 5, 0), MinisignVerdict::bad_global_signature);
}

TEST_F(Minisign, RejectsTamperedBytes) {
    for (const char* sig : {"message.bin.legacy.minisig", "message.bin.prehashed.minisig"}) {
        const std::string text = fixture(sig);
        std::string flipped = message;
        flipped[3] ^= 0x01;
        // An appended byte and an empty message fail just like a flipped bit.
        EXPECT_EQ(fw::minisign_verify(key, flipped, text), MinisignVerdict::bad_signature) << sig;
        EXPECT_EQ(fw::minisign_verify(key, message + "x", text), MinisignVerdict::bad_signature) << sig;
        EXPECT_EQ(fw::minisign_verify(key, "", text), MinisignVerdict::bad_signature) << sig;
    }
}

TEST_F(Minisign, RejectsATamperedTrustedComment) {
    auto sig = fw::parse_minisign_signature(fixture("message.bin.prehashed.minisig"));
    ASSERT_TRUE(sig);
    sig->trusted_comment = "file:message.bin prehashed trusted";
    EXPECT_EQ(fw::minisign_verify(key, message, *sig), MinisignVerdict::bad_global_signature);
    sig->trusted_comment = "file:message.bin prehashed";
    // With the comment restored, one flipped bit in the global signature gives the same verdict.
    sig->global_signature[0] ^= 0x80;
    EXPECT_EQ(fw::minisign_verify(key, message, *sig), MinisignVerdict::bad_global_signature);
}

TEST_F(Minisign, RejectsSignaturesOfAnotherKey) {
    const std::string other_sig = fixture("message.bin.other.minisig");
    // This fixture's key id differs from the key's, so the verdict is key_id_mismatch.
    EXPECT_EQ(fw::minisign_verify(key, message, other_sig), MinisignVerdict::key_id_mismatch);

    // Another key that claims the signer's key id must still fail on the signature itself.
    auto other = fw::parse_minisign_public_key(key_file("other.pub"));
    ASSERT_TRUE(other);
    other->key_id = key.key_id;
    EXPECT_EQ(fw::minisign_verify(*other, message, fixture("message.bin.prehashed.minisig")),
              MinisignVerdict::bad_signature);
}

TEST_F(Minisign, RejectsMalformedSignatureFiles) {
    const std::string good = fixture("message.bin.legacy.minisig");
    // replace_line rebuilds the file with one line swapped, ending every line in "\n".
    auto replace_line = [&](int index, const std::string& line) {
        std::istringstream in(good);
        std::string out, l;
        for (int i = 0; std::getline(in, l); ++i) {
            out += (i == index ? line : l) + "\n";
        }
        return out;
    };
    std::istringstream in(good);
    // The file is read as four lines: untrusted comment, Base64 signature, trusted comment, Base64
    // global signature.
    std::string lines[4];
    for (auto& l : lines) {
        std::getline(in, l);
    }
    std::string sig_bytes = *fw::base64_decode_strict(lines[1]);
    // The length and the Base64 stay valid, so only the algorithm check can reject this.
    sig_bytes[1] = 'x'; // algorithm "Ex"
    const std::string cases[] = {
        "",
        lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n", // no global signature
        good + "fifth line\n",
        replace_line(0, "comment: signature"),
        replace_line(2, "comment: file:message.bin legacy"),
        replace_line(1, lines[1].substr(0, 96)),       // signature too short
        replace_line(1, fw::base64_encode(sig_bytes)), // unknown algorithm
        replace_line(3, lines[3] + " "),
        replace_line(3, fw::base64_encode(std::string(63, 'a'))),
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fw::minisign_verify(key, message, c), MinisignVerdict::malformed_signature) << c;
    }
    // Without the final line end and with CRLF line ends the file is still read.
    EXPECT_EQ(fw::minisign_verify(key, message, good.substr(0, good.size() - 1)), MinisignVerdict::valid);
    std::string crlf;
    for (const auto& l : lines) {
        crlf += l + "\r\n";
    }
    EXPECT_EQ(fw::minisign_verify(key, message, crlf), MinisignVerdict::valid);
}

} // namespace
