// A service for the browser sign-in: readiness, the exchange (answer by request number) and the
// session endpoint, each replaceable by a test.
#pragma once

#include "auth_fakes.hpp"

#include "auth_broker/sign_in.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <future>

namespace nuvek::testing {

// Values are spliced into the JSON text as given; with the defaults this yields
// {"tenant":"acme","token":<token_b>,"target":"/org/acme/app"}, and tests build broken bodies from
// it, such as appending "," or re-opening the object.
inline std::string sign_in_return(const std::string& tenant = "acme", const std::string& token = token_b,
                                  const std::string& target = "/org/acme/app") {
    return "{\"tenant\":\"" + tenant + "\",\"token\":\"" + token + "\",\"target\":\"" + target + "\"}";
}

// The hand-off test expects this exact text inside the script given to the page, so every byte of
// it, the extra fields included, is part of what is checked.
inline std::string session_of(const std::string& tenant, const std::string& target) {
    return "{\"tenant\":\"" + tenant + "\",\"token\":\"" + token_b + "\",\"target\":\"" + target +
           "\",\"expiresAt\":\"2031-01-01T00:00:00Z\",\"profile\":{\"id\":\"u1\"}}";
}

// Default answers: ready true, exchange 404 for request 0 and success for every later one, so a
// default sign-in polls exactly twice, and session succeeds. Tests copy this, change one member
// and pass it to serve.
struct FakeService {
    fw::HttpResult ready = http_answer(200, "{\"ready\":true}");
    // The argument is the zero-based count of exchange requests seen by the handler currently
    // installed.
    std::function<fw::HttpResult(int)> exchange = [](int n) {
        return n == 0 ? http_answer(404) : http_answer(200, sign_in_return());
    };
    std::function<fw::HttpResult()> session = [] {
        return http_answer(200, session_of("acme", "/org/acme/app"));
    };
};

class SignInTest : public AuthTest {
protected:
    // Every test starts with the default service; a test that needs other answers calls serve
    // again, which replaces the handler.
    void SetUp() override {
        AuthTest::SetUp();
        serve(FakeService{});
    }

    // The service is captured by copy, so later edits to the caller's FakeService change nothing.
    // Each call also gets a new counter, so exchange numbering restarts at 0.
    void serve(FakeService service) {
        // Shared so every copy of the handler sees one counter, and atomic because the flow runs
        // on the runtime's worker pool.
        auto exchanges = std::make_shared<std::atomic<int>>(0);
        http->set_handler([service, exchanges](const fw::HttpRequest& r) -> fw::HttpResult {
            // Prefix match: any readiness query is accepted, while a readiness URL without "?"
            // falls through to the 500.
            if (r.url.rfind(origin + "/api/auth/desktop/ready?", 0) == 0) {
                return service.ready;
            }
            if (r.url == origin + "/api/auth/qav/exchange") {
                // Post-increment passes the count before this request: 0 for the first exchange, 1
                // for the second.
                return service.exchange((*exchanges)++);
            }
            if (r.url == origin + "/api/auth/desktop/session") {
                return service.session();
            }
            // Any other URL gets 500, so a stray request shows up as a failure in the flow rather
            // than being answered.
            return http_answer(500);
        });
    }

    // An empty query adds no "?"; the parse result is dereferenced directly.
    static fw::Url authorize(const std::string& query = "org=acme") {
        return *fw::Url::parse(origin + "/api/auth/qav/authorize" + (query.empty() ? "" : "?" + query));
    }

    // The future yields nullopt when the sign-in succeeds and the end message otherwise, as the
    // tests below compare.
    std::future<std::optional<std::string>> start(fw::Url url = authorize(), std::string slug = "acme") {
        return asio::co_spawn(app().runtime().workers(),
                              desktop_sign_in(app(), std::move(slug), std::move(url)), asio::use_future);
    }
    // A flow that has not ended within ten seconds aborts the process, because get() on an
    // unfinished future would block forever.
    std::optional<std::string> sign_in(fw::Url url = authorize(), std::string slug = "acme") {
        auto flow = start(std::move(url), std::move(slug));
        if (flow.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the sign-in did not end";
            std::abort();
        }
        return flow.get();
    }
    // Counts every recorded exchange request, across all serve calls; unlike the handler's
    // counter, it is not reset by serve.
    std::size_t exchanges() { return http->requests_to("/api/auth/qav/exchange").size(); }
};

inline const Status waiting{"waiting",
                            "Complete QAV sign-in in your browser. This workspace will open automatically."};
inline const Status complete{"complete", "Opening your workspace\u2026"};

} // namespace nuvek::testing
