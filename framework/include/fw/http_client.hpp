// HTTPS client of the host: libcurl's multi interface driven by one I/O thread that the client owns.
// Requests never block the caller; each completion is delivered once, on the client's I/O thread.
// No connection outlives its request: each one is opened for the request and closed after its answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace fw {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET"; // GET, POST, DELETE, ...
    std::string url;            // must be https; anything else fails with HttpErrorKind::invalid_request
    HttpHeaders headers;        // an "Authorization" value never appears in logs or error texts
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{20000}; // total, connect through the last body byte
    std::size_t max_body = 4 * 1024 * 1024;   // a longer body fails with HttpErrorKind::too_large
    // Streaming (downloads): called with the announced length (0 when unknown) once headers arrive,
    // then with each chunk. When on_data is set the body is not collected in HttpResponse::body.
    // Returning false from on_data aborts the transfer with HttpErrorKind::aborted.
    std::function<void(std::size_t content_length)> on_headers;
    std::function<bool(std::string_view chunk)> on_data;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers; // names in lower case
    std::string body;
};

enum class HttpErrorKind { invalid_request, connect, tls, timeout, too_large, aborted, other };

struct HttpError {
    HttpErrorKind kind;
    std::string message; // for the developer's log; never carries header values
    long status = 0;     // the answer's status when the failure came after its headers, else 0
};

using HttpResult = std::variant<HttpResponse, HttpError>;

struct HttpClientOptions {
    // Redirects are never followed: a 3xx is returned as a response like any other status.
    // Certificates are checked against the system CA bundle; only tests set another bundle.
    std::optional<std::string> ca_file;
    std::vector<std::string> resolve; // tests only: "host:port:address" entries (CURLOPT_RESOLVE)
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient(); // cancels what is still running; their callbacks get HttpErrorKind::aborted
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Queues the request; `done` runs exactly once on the client's I/O thread.
    void send(HttpRequest request, std::function<void(HttpResult)> done);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace fw
