/*
 * Sets up a local HTTPS server for the client tests. It makes a throwaway CA and a server
 * certificate with the openssl command line in a fresh temporary folder. It then forks and execs
 * the Node server script with the certificate and key paths, and reads the server's first output
 * line to learn its two ports. The destructor ends the server by closing its standard input, kills
 * it if it is still running after about a second, and deletes the folder. closed_port hands out a
 * loopback port that was bound and then released, so nothing listens on it.
 */
#include "test_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fw_test {

namespace {

// Runs the command through the shell and throws on any nonzero result, so a failed certificate
// step stops the constructor.
void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

void make_certificates(const std::string& dir) {
    // Single quotes keep the folder path as one shell word after cd.
    const std::string q = "'" + dir + "'";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Self-signed CA valid for two days with an unencrypted P-256 key (-nodes); CA:TRUE and
    // keyCertSign let it sign the server certificate.
    sh("cd " + q + " && openssl req -x509" + ec +
       " -keyout ca.key -out ca.pem -days 2 -subj /CN=nuvek-test-ca"
       " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
       " 2>/dev/null");
    // Writes the extension file that names the host as the certificate's subject alternative name
    // and limits the certificate to server authentication.
    sh("cd " + q + " && printf '%s\\n' 'subjectAltName=DNS:" + TestService::host +
       "' 'basicConstraints=CA:FALSE' 'extendedKeyUsage=serverAuth' > server.ext");
    // Makes a key and signing request for the host, then signs it with the CA; -CAcreateserial
    // creates the serial file the first signing needs.
    sh("cd " + q + " && openssl req" + ec +
       " -keyout server.key -out server.csr -subj /CN=" + TestService::host +
       " 2>/dev/null && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
       " -days 2 -extfile server.ext -out server.pem 2>/dev/null");
}

} // namespace

TestService::TestService() {
    char pattern[] = "/tmp/nuvek-http-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // mkdtemp replaced the X's in place, so pattern now holds the created folder's name.
    dir_ = pattern;
    ca_file_ = dir_ + "/ca.pem";
    make_certificates(dir_);

    int in[2];
    int out[2];
    // O_CLOEXEC keeps stray pipe ends out of the exec'd server; the child's dup2 copies on 0 and 1
    // do not carry the flag and survive exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string cert = dir_ + "/server.pem";
    const std::string key = dir_ + "/server.key";
    pid_ = fork();
    // Child: the server's standard input is pipe in and its standard output is pipe out; exit code
    // 127 marks a failed exec.
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[1]);
        close(out[0]);
        execl(NUVEK_NODE, NUVEK_NODE, NUVEK_TEST_SERVER, cert.c_str(), key.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes the ends it does not use, so the server sees end of input only when
    // stdin_fd_ is closed, and fgets sees end of file if the child exits without printing.
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    // Blocks until the server prints a line. For example, "READY https=44123 silent=44125" sets
    // both ports; any other line, or none, makes ready false and the constructor throws.
    FILE* from_server = fdopen(out[0], "r");
    char line[256] = {};
    const bool ready = from_server != nullptr && fgets(line, sizeof line, from_server) != nullptr &&
                       std::sscanf(line, "READY https=%d silent=%d", &https_port_, &silent_port_) == 2;
    if (from_server != nullptr) {
        fclose(from_server);
    }
    if (!ready) {
        throw std::runtime_error("the test server did not start");
    }
}

TestService::~TestService() {
    if (stdin_fd_ >= 0) {
        close(stdin_fd_); // the server exits when its input ends
    }
    if (pid_ > 0) {
        int status = 0;
        // Polls up to 50 times at 20 ms, about one second in all, for the server to exit by
        // itself.
        for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            usleep(20000);
        }
        // Still running after the wait: kill it, then reap it with a blocking wait.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    // With an error_code, remove_all reports failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string TestService::url(const std::string& path) const {
    return std::string("https://") + host + ":" + std::to_string(https_port_) + path;
}

std::string TestService::resolve(const std::string& name) const {
    return name + ":" + std::to_string(https_port_) + ":127.0.0.1";
}

int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back the chosen one.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("could not reserve a port");
    }
    const int port = ntohs(addr.sin_port);
    // Closed without listen, so the port was free a moment ago and nothing accepts on it.
    close(fd);
    return port;
}

} // namespace fw_test
