/*
 * Checks that the updater accepts a complete configuration and rejects four broken variants with
 * std::invalid_argument. Each variant comes from one helper that reads the test public key file
 * and stores its bytes as Base64.
 */
#include "fw/base64.hpp"
#include "fw/updater.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Reads the whole .pub file in binary and Base64-encodes it, so pubkey holds encoded text and not
// the key file's own text.
fw::UpdaterConfig valid_config() {
    std::ifstream in(std::string(FW_TEST_KEYS_DIR) + "/test.pub", std::ios::binary);
    std::ostringstream pub;
    pub << in.rdbuf();
    fw::UpdaterConfig config;
    config.endpoints = {
        "https://nuvek.zem.space/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}"};
    config.pubkey = fw::base64_encode(pub.str());
    config.current_version = "4.18.0";
    config.executable = "/nonexistent/nuvek";
    return config;
}

TEST(UpdaterConfig, TheReleaseKeySettingIsA152CharacterBase64Text) {
    EXPECT_EQ(valid_config().pubkey.size(), 152u);
}

TEST(UpdaterConfig, RefusesConfigurationsThatCannotWorkSafely) {
    fw::HttpClient http;
    EXPECT_NO_THROW(fw::Updater(valid_config(), http));
    auto unsigned_allowed = valid_config();
    unsigned_allowed.require_signed = false;
    auto no_endpoint = valid_config();
    no_endpoint.endpoints.clear();
    auto text_key = valid_config();
    text_key.pubkey = *fw::base64_decode_strict(text_key.pubkey); // the .pub text, not its Base64
    auto bad_version = valid_config();
    bad_version.current_version = "4.18";
    // Each variant changes one field of an otherwise valid config, so each throw is tied to that
    // field.
    for (const auto* config : {&unsigned_allowed, &no_endpoint, &text_key, &bad_version}) {
        EXPECT_THROW(fw::Updater(*config, http), std::invalid_argument);
    }
}

} // namespace
