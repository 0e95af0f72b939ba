// The HTTPS client against a local Node https service with a test CA (test_service.hpp).
#include "fw/http_client.hpp"

#include "test_dir.hpp"
#include "test_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace std::chrono_literals;
using fw::HttpClient;
using fw::HttpClientOptions;
using fw::HttpError;
using fw::HttpErrorKind;
using fw::HttpRequest;
using fw::HttpResponse;
using fw::HttpResult;
using fw_test::TestService;

// A distinctive token sent as the Authorization value. The tests search error messages for it to
// check that it never appears there.
const std::string kSecret = "5eeczz2xuveu7uyio3qidxe2hicpd";

// One service shared by every test, created on first use.
TestService& service() {
    static TestService instance;
    return instance;
}

// Trusts the test CA and resolves name to the service's address. Passing another name keeps the
// address but presents a host name that does not match the certificate.
HttpClientOptions trusting(const std::string& name = TestService::host) {
    HttpClientOptions options;
    options.ca_file = service().ca_file();
    options.resolve = {service().resolve(name)};
    return options;
}

// Every request built here carries a 5 s timeout.
HttpRequest request(std::string method, const std::string& path) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = service().url(path);
    r.timeout = 5s;
    return r;
}

// Waits up to 15 s for the completion. The promise is shared with the callback, so a completion
// that arrives after the test gave up still finds it alive. On timeout a failure is recorded and a
// synthetic error of kind other is returned.
HttpResult fetch(HttpClient& client, HttpRequest r) {
    auto promise = std::make_shared<std::promise<HttpResult>>();
    auto future = promise->get_future();
    client.send(std::move(r), [promise](HttpResult result) { promise->set_value(std::move(result)); });
    if (future.wait_for(15s) != std::future_status::ready) {
        ADD_FAILURE() << "no completion within 15 s";
        return HttpError{HttpErrorKind::other, "test: no completion"};
    }
    return future.get();
}

// A failure is recorded and an empty response returned, so the calling test can go on.
HttpResponse response_of(const HttpResult& result) {
    if (const auto* error = std::get_if<HttpError>(&result)) {
        ADD_FAILURE() << "unexpected error: " << error->message;
        return {};
    }
    return std::get<HttpResponse>(result);
}

// Returns the first exact match. "<absent>" distinguishes a missing header from one with an empty
// value.
std::string header(const HttpResponse& response, const std::string& name) {
    for (const auto& [n, v] : response.headers) {
        if (n == name) {
            return v;
        }
    }
    return "<absent>";
}

TEST(HttpClientTest, PostsJsonWithHeadersAndReadsTheAnswer) {
    HttpClient client(trusting());
    auto r = request("POST", "/echo");
    r.headers = {
        {"Content-Type", "application/json"}, {"Authorization", "Bearer " + kSecret}, {"x-org-slug", "acme"}};
    // The raw string is split around the escapes, so the body carries é as its two UTF-8 bytes and
    // the echo shows whether they arrived unchanged.
    r.body = R"({"name":"caf)"
             "\xC3\xA9"
             R"("})";
    const auto answer = response_of(fetch(client, r));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(header(answer, "x-mixed-case"), "Value"); // names in lower case, values as sent
    const auto echo = nlohmann::json::parse(answer.body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["body"], *r.body);
    EXPECT_EQ(echo["headers"]["content-type"], "application/json");
    EXPECT_EQ(echo["headers"]["authorization"], "Bearer " + kSecret);
    EXPECT_EQ(echo["headers"]["x-org-slug"], "acme");
    // No Expect header reached the server.
    EXPECT_FALSE(echo["headers"].contains("expect"));
}

// A DELETE and a POST without a body both reach the server with no Content-Type. An empty header
// value is sent as an empty value, and the POST still announces a length of 0.
TEST(HttpClientTest, DeleteAndBodilessPostCarryNoContentType) {
    HttpClient client(trusting());
    for (const char* method : {"DELETE", "POST"}) {
        auto r = request(method, "/echo");
        r.headers = {{"Authorization", "Bearer " + kSecret}, {"x-org-slug", "acme"}, {"x-empty", ""}};
        const auto answer = response_of(fetch(client, r));
        ASSERT_EQ(answer.status, 200) << method;
        const auto echo = nlohmann::json::parse(answer.body);
        EXPECT_EQ(echo["method"], method);
        EXPECT_EQ(echo["body"], "");
        EXPECT_EQ(echo["headers"]["x-org-slug"], "acme");
        EXPECT_EQ(echo["headers"]["x-empty"], "");
        EXPECT_FALSE(echo["headers"].contains("content-type")) << method;
        if (std::string(method) == "POST") {
            EXPECT_EQ(echo["headers"]["content-length"], "0");
        }
    }
}

// The client hands back the 302 with its Location and body instead of following it.
TEST(HttpClientTest, RedirectIsReturnedNotFollowed) {
    HttpClient client(trusting());
    const auto answer = response_of(fetch(client, request("GET", "/redirect")));
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(header(answer, "location"), "/echo");
    EXPECT_EQ(answer.body, "moved");
}

// Every failure is classified, comes within its timeout and never repeats the Authorization value.
TEST(HttpClientTest, TransportFailuresAreClassified) {
    struct Case {
        const char* name;
        std::string url;
        HttpClientOptions options;
        HttpErrorKind kind;
        // The HTTP status carried by the error: 0 when no response headers arrived, 200 when the
        // body timed out after the headers.
        long status;
        std::chrono::milliseconds timeout; // long where the failure must come first
    };
    // Maps the host at the silent port to loopback, where a listener accepts the connection but
    // never answers.
    HttpClientOptions silent = trusting();
    silent.resolve = {std::string(TestService::host) + ":" + std::to_string(service().silent_port()) +
                      ":127.0.0.1"};
    HttpClientOptions closed = trusting();
    // A port with nothing listening, so the connection is refused.
    const int closed_port = fw_test::closed_port();
    closed.resolve = {std::string(TestService::host) + ":" + std::to_string(closed_port) + ":127.0.0.1"};
    // No ca_file, so the client falls back to the default bundle, which does not hold the test CA.
    HttpClientOptions system_bundle;
    system_bundle.resolve = {service().resolve()};

    const std::string base = std::string("https://") + TestService::host + ":";
    // Each case gets a client of its own, built from that case's options.
    const Case cases[] = {
        {"closed port", base + std::to_string(closed_port) + "/echo", closed, HttpErrorKind::connect, 0, 5s},
        {"untrusted certificate", service().url("/echo"), system_bundle, HttpErrorKind::tls, 0, 5s},
        {"certificate for another name",
         "https://other.nuvek.test:" + std::to_string(service().https_port()) + "/echo",
         trusting("other.nuvek.test"), HttpErrorKind::tls, 0, 5s},
        {"accepts, never answers", base + std::to_string(service().silent_port()) + "/echo", silent,
         HttpErrorKind::timeout, 0, 500ms},
        {"request never answered", service().url("/hang"), trusting(), HttpErrorKind::timeout, 0, 500ms},
        {"body still arriving", service().url("/slow-body"), trusting(), HttpErrorKind::timeout, 200, 1500ms},
    };
    for (const auto& c : cases) {
        HttpClient client(c.options);
        HttpRequest r;
        r.url = c.url;
        r.headers = {{"Authorization", "Bearer " + kSecret}};
        r.timeout = c.timeout;
        const auto start = std::chrono::steady_clock::now();
        const auto result = fetch(client, r);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const auto* error = std::get_if<HttpError>(&result);
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->kind, c.kind) << c.name << ": " << error->message;
        EXPECT_EQ(error->status, c.status) << c.name;
        EXPECT_EQ(error->message.find(kSecret), std::string::npos) << c.name;
        // The 5 s allowance on top of each timeout leaves room for process and connection setup.
        EXPECT_LT(elapsed, c.timeout + 5s) << c.name;
    }
}

TEST(HttpClientTest, RequestsThatCannotBeSentAreRefused) {
    struct Case {
        const char* name;
        std::string method;
        std::string url;
        fw::HttpHeaders headers;
    };
    const std::string auth = "Bearer " + kSecret;
    const std::string echo = service().url("/echo");
    // The cases include a plain http URL carrying credentials, which must be refused just like
    // other schemes, malformed URLs and methods, and headers that could split the request.
    const Case cases[] = {
        {"http URL", "GET", "http://" + std::string(TestService::host) + "/echo", {{"Authorization", auth}}},
        {"other scheme", "GET", "ftp://" + std::string(TestService::host) + "/echo", {}},
        {"not a URL", "GET", "service.nuvek.test/echo", {}},
        {"method with a space", "GE T", echo, {}},
        {"header value with a line break", "GET", echo, {{"x-org-slug", "acme\r\nInjected: 1"}}},
        {"Authorization with a line break", "GET", echo, {{"Authorization", auth + "\n"}}},
        {"header name with a space", "GET", echo, {{"Bad Name", "x"}}},
    };
    HttpClient client(trusting());
    for (const auto& c : cases) {
        HttpRequest r;
        r.method = c.method;
        r.url = c.url;
        r.headers = c.headers;
        const auto result = fetch(client, r);
        const auto* error = std::get_if<HttpError>(&result);
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->kind, HttpErrorKind::invalid_request) << c.name << ": " << error->message;
        EXPECT_EQ(error->message.find(kSecret), std::string::npos) << c.name;
        // Neither the secret nor the rejected header value may appear in the message.
        EXPECT_EQ(error->message.find("acme"), std::string::npos) << c.name;
    }
}

// With a 1000-byte limit, exactly 1000 bytes fit whether the body is sized or chunked, buffered or
// streamed. 1001 bytes fail as too_large, and a streaming receiver never gets more than the limit.
TEST(HttpClientTest, BodyLongerThanTheLimitIsTooLarge) {
    HttpClient client(trusting());
    struct Case {
        const char* path;
        bool stream;
        bool fits;
    };
    const Case cases[] = {
        {"/sized?bytes=1000", false, true},   {"/chunked?bytes=1000", true, true},
        {"/sized?bytes=1001", false, false},  {"/chunked?bytes=1001", false, false},
        {"/chunked?bytes=1001", true, false}, {"/sized?bytes=5000000", true, false},
    };
    for (const auto& c : cases) {
        auto r = request("GET", c.path);
        r.max_body = 1000;
        std::size_t streamed = 0;
        if (c.stream) {
            r.on_data = [&streamed](std::string_view chunk) {
                streamed += chunk.size();
                return true;
            };
        }
        const auto result = fetch(client, r);
        if (c.fits) {
            const auto answer = response_of(result);
            // Exactly one of the two holds the bytes: body when nothing is streamed, and streamed
            // with an empty body when on_data is set.
            EXPECT_EQ(answer.body.size() + streamed, 1000u) << c.path;
        } else {
            const auto* error = std::get_if<HttpError>(&result);
            ASSERT_NE(error, nullptr) << c.path;
            EXPECT_EQ(error->kind, HttpErrorKind::too_large) << c.path << ": " << error->message;
            EXPECT_LE(streamed, 1000u) << c.path;
        }
    }
}

TEST(HttpClientTest, StreamsTheBodyAfterTheHeaders) {
    HttpClient client(trusting());
    // announced is the length passed to on_headers: 50000 for a sized body and 0 for a chunked
    // one.
    for (const auto& [path, announced] :
         {std::pair{"/sized?bytes=50000", 50000u}, std::pair{"/chunked?bytes=5000", 0u}}) {
        std::vector<std::string> events;
        std::string streamed;
        auto r = request("GET", path);
        r.on_headers = [&](std::size_t length) { events.push_back("headers " + std::to_string(length)); };
        r.on_data = [&](std::string_view chunk) {
            // Consecutive chunks collapse into a single "data" entry, so the expected list checks
            // order only, whatever the chunking.
            if (events.empty() || events.back() != "data") {
                events.push_back("data");
            }
            streamed += chunk;
            return true;
        };
        const auto answer = response_of(fetch(client, r));
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.body.empty()) << path;
        EXPECT_EQ(streamed.size(), std::string(path).find("50000") != std::string::npos ? 50000u : 5000u);
        const std::vector<std::string> expected = {"headers " + std::to_string(announced), "data"};
        EXPECT_EQ(events, expected) << path;
    }

    // The receiver may stop a download.
    auto r = request("GET", "/sized?bytes=50000");
    // Returning false from on_data ends the download with aborted. The status is 200 because the
    // headers had already arrived.
    r.on_data = [](std::string_view) { return false; };
    const auto result = fetch(client, r);
    const auto* error = std::get_if<HttpError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, HttpErrorKind::aborted);
    EXPECT_EQ(error->status, 200);
}

// A connection kept from one answer could hand the next request what a server sent past it.
TEST(HttpClientTest, EachRequestComesOnAConnectionOfItsOwn) {
    HttpClient client(trusting());
    // The echo reports an id for the connection it came in on, and four requests must produce four
    // distinct ids.
    std::set<int> connections;
    constexpr int count = 4;
    for (int i = 0; i < count; ++i) {
        const auto echo = nlohmann::json::parse(response_of(fetch(client, request("POST", "/echo"))).body);
        ASSERT_TRUE(echo["connection"].is_number_integer()) << echo.dump();
        connections.insert(echo["connection"].get<int>());
    }
    EXPECT_EQ(connections.size(), std::size_t{count});
}

// Each request's connection is new, so the CA bundle must not be parsed again for each one (the
// system's costs about 20 ms of CPU a time): it is read at the first call and kept for the next.
TEST(HttpClientTest, TheCaBundleIsReadOnceForManyConnections) {
    // The process id in the name keeps concurrent runs from sharing one file.
    const auto bundle =
        std::filesystem::temp_directory_path() / ("nuvek-http-ca-" + std::to_string(::getpid()) + ".pem");
    std::filesystem::copy_file(service().ca_file(), bundle,
                               std::filesystem::copy_options::overwrite_existing);
    auto options = trusting();
    options.ca_file = bundle.string();
    HttpClient client(options);
    EXPECT_EQ(response_of(fetch(client, request("POST", "/echo"))).status, 200);
    // Emptied: a client that read the file again would trust no one and refuse the next answers.
    std::ofstream(bundle, std::ios::trunc).close();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(response_of(fetch(client, request("POST", "/echo"))).status, 200) << "call " << i + 2;
    }
    std::filesystem::remove(bundle);
}

// libcurl's own bundle on this system, which a client without ca_file reads.
constexpr const char* kDefaultBundle = "/etc/ssl/certs/ca-certificates.crt";

// The product sets no ca_file: the bundle libcurl was built with must be kept as an explicit one
// is. In a private mount namespace of a child, a bundle of the test CA alone stands over the
// system's; each call's outcome comes back as text (a child's failures would not reach gtest).
TEST(HttpClientTest, TheDefaultBundleIsReadOnceAndTrustsOnlyItsOwn) {
    // Both files are read in the parent before the child changes anything.
    const std::string test_ca = fw::test::read_file(service().ca_file());
    const std::string system_bundle = fw::test::read_file(kDefaultBundle);
    // run_in_child returns the lambda's text as report. A thrown ChildSkip sets skipped instead.
    const auto run = fw::test::run_in_child([&] {
        // A new mount namespace, with root made recursively private so no later mount reaches the
        // host, then a tmpfs over the certificate directory so files written there exist only in
        // the child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/etc/ssl/certs", "tmpfs", 0, "size=4m,mode=0755") != 0) {
            throw fw::test::ChildSkip(std::strerror(errno));
        }
        // Turns each call into text: the status number, "tls", or the error message.
        const auto outcome = [](HttpClient& client) {
            std::promise<HttpResult> promise;
            auto future = promise.get_future();
            client.send(request("POST", "/echo"),
                        [&promise](HttpResult result) { promise.set_value(std::move(result)); });
            if (future.wait_for(15s) != std::future_status::ready) {
                return std::string("no completion");
            }
            const HttpResult result = future.get();
            if (const auto* error = std::get_if<HttpError>(&result)) {
                return error->kind == HttpErrorKind::tls ? std::string("tls") : "error: " + error->message;
            }
            return std::to_string(std::get<HttpResponse>(result).status);
        };
        HttpClientOptions options;
        options.resolve = {service().resolve()};
        std::string report;
        // The default bundle holds only the test CA before the first client is built.
        fw::test::write_file(kDefaultBundle, test_ca);
        {
            HttpClient client(options);
            report += outcome(client);
            // Emptied: a client that read the bundle again would trust no one.
            std::ofstream(kDefaultBundle, std::ios::trunc).close();
            for (int i = 0; i < 3; ++i) {
                report += " " + outcome(client);
            }
        }
        // A client of its own reads the bundle as it is now: the system's, without the test CA.
        fw::test::write_file(kDefaultBundle, system_bundle);
        HttpClient other(options);
        return report + " | " + outcome(other);
    });
    if (run.skipped) {
        GTEST_SKIP() << "a private mount namespace is not permitted here: " << run.report;
    }
    // The first client keeps the bundle it read on its first call across all four calls. A new
    // client reads the restored system bundle and rejects the test certificate.
    EXPECT_EQ(run.report, "200 200 200 200 | tls");
    // The bundle stood over the system's only in the child's namespace.
    EXPECT_EQ(fw::test::read_file(kDefaultBundle), system_bundle);
}

// All 20 requests are sent before any answer is awaited. Each echo must return its own request's
// body, so answers are never crossed.
TEST(HttpClientTest, ManyRequestsRunAtOnce) {
    HttpClient client(trusting());
    constexpr int count = 20;
    std::vector<std::future<HttpResult>> results;
    for (int i = 0; i < count; ++i) {
        auto promise = std::make_shared<std::promise<HttpResult>>();
        results.push_back(promise->get_future());
        auto r = request("POST", "/echo");
        r.body = "request " + std::to_string(i);
        client.send(std::move(r), [promise](HttpResult result) { promise->set_value(std::move(result)); });
    }
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(results[i].wait_for(15s), std::future_status::ready);
        const auto result = results[i].get();
        EXPECT_EQ(nlohmann::json::parse(response_of(result).body)["body"], "request " + std::to_string(i));
    }
}

// Three requests reach /hang and wait there, then three more are sent that may still be queued.
// Destroying the client must finish within 3 s and call every callback exactly once, each time
// with aborted.
TEST(HttpClientTest, DestructorAnswersPendingRequestsWithAborted) {
    constexpr int count = 6;
    // One counter per request catches a callback that is called twice as well as one never called.
    std::atomic<int> calls[count] = {};
    std::atomic<int> aborted{0};
    auto client = std::make_unique<HttpClient>(trusting());
    const auto send = [&](int i) {
        auto r = request("GET", "/hang");
        r.timeout = 10s;
        client->send(std::move(r), [&, i](HttpResult result) {
            ++calls[i];
            const auto* error = std::get_if<HttpError>(&result);
            if (error != nullptr && error->kind == HttpErrorKind::aborted) {
                ++aborted;
            }
        });
    };
    for (int i = 0; i < count / 2; ++i) {
        send(i); // these reach the server and wait there
    }
    std::this_thread::sleep_for(300ms);
    for (int i = count / 2; i < count; ++i) {
        send(i); // these may still be queued
    }
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(calls[i].load(), 1) << i;
    }
    EXPECT_EQ(aborted.load(), count);
}

// The /redirect answer comes back at once, and its callback destroys the client from inside its
// own completion. The /hang request still pending at that moment must then complete as aborted.
TEST(HttpClientTest, ClientMayBeDroppedFromItsOwnCompletion) {
    auto client = std::make_unique<HttpClient>(trusting());
    std::promise<void> dropped;
    std::promise<HttpErrorKind> other;
    auto hang = request("GET", "/hang");
    hang.timeout = 10s;
    client->send(std::move(hang), [&](HttpResult result) {
        const auto* error = std::get_if<HttpError>(&result);
        other.set_value(error != nullptr ? error->kind : HttpErrorKind::other);
    });
    client->send(request("GET", "/redirect"), [&](HttpResult) {
        client.reset();
        dropped.set_value();
    });
    auto done = dropped.get_future();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    auto hung = other.get_future();
    ASSERT_EQ(hung.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(hung.get(), HttpErrorKind::aborted);
}

} // namespace
