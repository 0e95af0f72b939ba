// One request on its way through libcurl: the easy handle built from the request, the response as it
// arrives, and the single completion.
#pragma once

#include "curl_handles.hpp"
#include "fw/http_client.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace fw::http_detail {

class Transfer {
public:
    using Done = std::function<void(HttpResult)>;

    // Builds the transfer, or the error for a request that cannot be sent as given. `resolve` (may
    // be null) must outlive the transfer.
    static std::variant<std::unique_ptr<Transfer>, HttpError>
    make(HttpRequest request, const HttpClientOptions& options, curl_slist* resolve);

    CURL* easy() const { return easy_.get(); }
    // The result once libcurl reports the transfer done with `code`.
    HttpResult finish(CURLcode code);

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

private:
    explicit Transfer(HttpRequest request);
    std::optional<HttpError> configure(const HttpClientOptions& options, curl_slist* resolve);
    std::optional<HttpError> set_headers();
    static CURLcode set_trust(CURL* h, const HttpClientOptions& options);
    void stop(HttpErrorKind kind, std::string reason);
    bool begin_body();
    void tell_headers(std::size_t length);

    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_write(char* data, size_t size, size_t count, void* self);

    HttpRequest request_;
    EasyPtr easy_;
    SlistPtr headers_;
    HttpResponse response_;
    std::size_t received_ = 0;
    bool body_started_ = false;
    bool headers_told_ = false;
    std::optional<HttpError> stopped_; // set by a callback that ended the transfer
};

// "<kind>: <reason>"; the kind's name alone when reason is empty.
std::string describe(HttpErrorKind kind, std::string_view reason);

} // namespace fw::http_detail
