// A local HTTPS service for the HTTP client's tests: a test CA and a server certificate for
// "service.nuvek.test" made with the openssl CLI, and test_server.mjs running under Node.
#pragma once

#include <string>
#include <sys/types.h>

namespace fw_test {

class TestService {
public:
    // Makes the certificates in a fresh temporary folder and starts the server; throws on failure.
    TestService();
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    static constexpr const char* host = "service.nuvek.test";

    const std::string& ca_file() const { return ca_file_; }
    int https_port() const { return https_port_; }
    int silent_port() const { return silent_port_; }
    // "https://service.nuvek.test:<port>" + path
    std::string url(const std::string& path) const;
    // The resolve entry that maps `name` at the server's port to 127.0.0.1.
    std::string resolve(const std::string& name = host) const;

private:
    std::string dir_;
    std::string ca_file_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int https_port_ = 0;
    int silent_port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
int closed_port();

} // namespace fw_test
