/*
 * Supplies the broker's default outside services: a credential backend that forwards each call to
 * an fw::CredentialStore under the app's secret schema and the service name, an HTTPS transport
 * around one fw::HttpClient shared by the whole process, and a fixed two-second pause between
 * polls.
 */
#include "auth_broker/broker_services.hpp"

#include "app_config.hpp"

#include <mutex>
#include <thread>

namespace nuvek {

namespace {

class DesktopCredentialStore final : public CredentialBackend {
public:
    fw::CredentialOutcome check_entry(std::string_view user) const override {
        return store_.check_entry(user);
    }
    fw::CredentialText read(std::string_view user) const override { return store_.read(user); }
    fw::CredentialOutcome write(std::string_view user, std::string_view text) const override {
        return store_.write(user, text);
    }
    fw::CredentialOutcome remove(std::string_view user) const override { return store_.remove(user); }

private:
    fw::CredentialStore store_{app_identity().secret_schema, credential_service};
};

class CurlTransport final : public HttpTransport {
public:
    void send(fw::HttpRequest request, std::function<void(fw::HttpResult)> done) override {
        client_.send(std::move(request), std::move(done));
    }

private:
    fw::HttpClient client_;
};

} // namespace

std::shared_ptr<const CredentialBackend> desktop_credential_store() {
    return std::make_shared<DesktopCredentialStore>();
}

HttpTransportResult process_http_client() {
    static std::mutex mutex;
    // Never destroyed: a transfer still running at exit must not complete into a runtime that is gone.
    static std::shared_ptr<HttpTransport>* client = nullptr;
    std::lock_guard<std::mutex> guard(mutex);
    // The first caller creates the client under the mutex, and later callers get the same one. A
    // failed construction leaves the pointer null, so the next call tries again.
    if (client == nullptr) {
        try {
            client = new std::shared_ptr<HttpTransport>(std::make_shared<CurlTransport>());
        } catch (const std::exception&) {
            return fw::error("Connection unavailable");
        }
    }
    // Returns a copy of the shared pointer, so each caller holds a reference of its own.
    return *client;
}

void sleep_between_polls() {
    std::this_thread::sleep_for(std::chrono::seconds(2));
}

} // namespace nuvek
