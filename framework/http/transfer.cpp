#include "transfer.hpp"

#include "request_rules.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>

namespace fw::http_detail {

void slist_append(SlistPtr& list, const char* text) {
    curl_slist* grown = curl().slist_append(list.get(), text);
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    (void)list.release(); // `grown` is the same list, longer: it takes over the old head
    list.reset(grown);
}

namespace {

const char* kind_name(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::invalid_request:
        return "invalid request";
    case HttpErrorKind::connect:
        return "connect";
    case HttpErrorKind::tls:
        return "tls";
    case HttpErrorKind::timeout:
        return "timeout";
    case HttpErrorKind::too_large:
        return "too large";
    case HttpErrorKind::aborted:
        return "aborted";
    case HttpErrorKind::other:
        break;
    }
    return "other";
}

HttpErrorKind kind_of(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HttpErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return HttpErrorKind::tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpErrorKind::invalid_request;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpErrorKind::too_large;
    default:
        return HttpErrorKind::other;
    }
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

} // namespace

std::string describe(HttpErrorKind kind, std::string_view reason) {
    std::string text = kind_name(kind);
    if (!reason.empty()) {
        text += ": ";
        text += reason;
    }
    return text;
}

Transfer::Transfer(HttpRequest request) : request_(std::move(request)), easy_(curl().easy_init()) {
    if (!easy_) {
        throw std::bad_alloc();
    }
}

std::variant<std::unique_ptr<Transfer>, HttpError>
Transfer::make(HttpRequest request, const HttpClientOptions& options, curl_slist* resolve) {
    if (auto problem = request_problem(request)) {
        return HttpError{HttpErrorKind::invalid_request, describe(HttpErrorKind::invalid_request, *problem)};
    }
    std::unique_ptr<Transfer> transfer(new Transfer(std::move(request)));
    if (auto error = transfer->configure(options, resolve)) {
        return std::move(*error);
    }
    return transfer;
}

// Certificates are checked against one CA bundle, parsed once and kept by the multi handle for
// later connections. libcurl keeps it only when no CA folder is named, and it names the system's
// by default: since every call has a connection of its own, each call (each poll of a sign-in)
// would parse the whole system bundle again, about 20 ms of CPU. Where libcurl knows no bundle,
// its own defaults (a folder) stay.
CURLcode Transfer::set_trust(CURL* h, const HttpClientOptions& options) {
    const char* bundle = nullptr;
    char* built_in = nullptr;
    if (options.ca_file) {
        bundle = options.ca_file->c_str();
    } else if (curl().easy_getinfo(h, CURLINFO_CAINFO, &built_in) == CURLE_OK) { // 7.84 and later
        bundle = built_in;
    }
    if (bundle == nullptr || *bundle == '\0') {
        return CURLE_OK;
    }
    CURLcode rc = curl().easy_setopt(h, CURLOPT_CAINFO, bundle);
    if (rc == CURLE_OK) {
        rc = curl().easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (rc == CURLE_OK) {
        // Read again after five minutes, so that a change of the machine's trust reaches a
        // running host. A libcurl without the cache (before 7.87) parses it every time.
        rc = curl().easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 300L);
        if (rc == CURLE_UNKNOWN_OPTION || rc == CURLE_NOT_BUILT_IN) {
            rc = CURLE_OK;
        }
    }
    return rc;
}

std::optional<HttpError> Transfer::configure(const HttpClientOptions& options, curl_slist* resolve) {
    CURL* h = easy_.get();
    const auto& r = request_;
    CURLcode rc = CURLE_OK;
    const auto set = [&rc](CURLcode c) {
        if (rc == CURLE_OK) {
            rc = c;
        }
    };
    set(curl().easy_setopt(h, CURLOPT_PRIVATE, this));
    set(curl().easy_setopt(h, CURLOPT_URL, r.url.c_str()));
    set(curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    // Every request has a connection of its own, closed once its answer has been read: bytes a
    // server sent past an answer cannot be read by the next request as its own, and the service sees
    // each call (each poll of a sign-in too) apart from the others. Fresh as well, so that no
    // request joins another's connection while that one is still running (HTTP/2 multiplexing).
    set(curl().easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L));
    set(curl().easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
    set(curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count())));
    set(curl().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_body)));
    set(curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(set_trust(h, options));
    if (resolve != nullptr) {
        set(curl().easy_setopt(h, CURLOPT_RESOLVE, resolve));
    }
    set(curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header));
    set(curl().easy_setopt(h, CURLOPT_HEADERDATA, this));
    set(curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write));
    set(curl().easy_setopt(h, CURLOPT_WRITEDATA, this));

    if (r.method == "HEAD") {
        set(curl().easy_setopt(h, CURLOPT_NOBODY, 1L));
    } else if (r.body || r.method == "POST") {
        const auto size = r.body ? r.body->size() : std::size_t{0};
        set(curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)));
        // Not copied by libcurl: the request, and with it the body, lives as long as the transfer.
        set(curl().easy_setopt(h, CURLOPT_POSTFIELDS, r.body ? r.body->c_str() : ""));
    }
    if (r.method != "GET" && r.method != "HEAD" && r.method != "POST") {
        set(curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str()));
    } else if (r.method == "GET" && r.body) {
        set(curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET"));
    }
    if (rc != CURLE_OK) {
        return HttpError{kind_of(rc), describe(kind_of(rc), curl().easy_strerror(rc))};
    }
    return set_headers();
}

std::optional<HttpError> Transfer::set_headers() {
    for (const auto& [name, value] : request_.headers) {
        // "Name:" alone would remove a header in libcurl; "Name;" sends it empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        slist_append(headers_, line.c_str());
    }
    // No form content type for a body the caller did not type, and no 100-continue round trip.
    if (!has_header(request_.headers, "content-type")) {
        slist_append(headers_, "Content-Type:");
    }
    if (!has_header(request_.headers, "expect")) {
        slist_append(headers_, "Expect:");
    }
    const CURLcode rc = curl().easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headers_.get());
    if (rc != CURLE_OK) {
        return HttpError{HttpErrorKind::other, describe(HttpErrorKind::other, curl().easy_strerror(rc))};
    }
    return std::nullopt;
}

void Transfer::stop(HttpErrorKind kind, std::string reason) {
    if (!stopped_) {
        stopped_ = HttpError{kind, describe(kind, reason)};
    }
}

void Transfer::tell_headers(std::size_t length) {
    if (!headers_told_) {
        headers_told_ = true;
        if (request_.on_headers) {
            request_.on_headers(length);
        }
    }
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    auto& headers = t->response_.headers;
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear(); // a new header block: after an interim 1xx or a proxy's CONNECT answer
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
        headers.back().second += ' ';
        headers.back().second += trim(line); // obsolete line folding
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

bool Transfer::begin_body() {
    body_started_ = true;
    curl_off_t announced = -1;
    curl().easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<std::size_t>(announced) > request_.max_body) {
        stop(HttpErrorKind::too_large, "the announced body is longer than the limit");
        return false;
    }
    tell_headers(announced > 0 ? static_cast<std::size_t>(announced) : 0);
    return true;
}

size_t Transfer::on_write(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    try {
        if (!t->body_started_ && !t->begin_body()) {
            return 0;
        }
        t->received_ += n;
        if (t->received_ > t->request_.max_body) {
            t->stop(HttpErrorKind::too_large, "the body is longer than the limit");
            return 0;
        }
        if (t->request_.on_data) {
            if (!t->request_.on_data(std::string_view(data, n))) {
                t->stop(HttpErrorKind::aborted, "the receiver stopped the transfer");
                return 0;
            }
        } else {
            t->response_.body.append(data, n);
        }
    } catch (const std::exception& e) {
        t->stop(HttpErrorKind::aborted, std::string("a response callback threw: ") + e.what());
        return 0;
    }
    return n;
}

HttpResult Transfer::finish(CURLcode code) {
    long status = 0;
    curl().easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (stopped_) {
        stopped_->status = status;
        return std::move(*stopped_);
    }
    if (code != CURLE_OK) {
        const auto kind = kind_of(code);
        std::string reason = curl().easy_strerror(code);
        long os_errno = 0;
        if (curl().easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
            reason += " (errno " + std::to_string(os_errno) + ")";
        }
        return HttpError{kind, describe(kind, reason), status};
    }
    try {
        if (!body_started_) {
            tell_headers(0);
        }
    } catch (const std::exception& e) {
        return HttpError{
            HttpErrorKind::aborted,
            describe(HttpErrorKind::aborted, std::string("a response callback threw: ") + e.what()), status};
    }
    response_.status = status;
    return std::move(response_);
}

} // namespace fw::http_detail
