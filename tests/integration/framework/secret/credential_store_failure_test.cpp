// The credential store when the Secret Service cannot serve: a locked keyring, no service on the bus,
// a service that never answers, no bus at all. Each is a failure that comes back promptly.
#include "fw/credential_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using fw::CredentialStatus;
using fw::CredentialStore;
using namespace std::chrono_literals;

const std::string kSchema = "space.zemcorp.nuvek.Credential";
const std::string kService = "space.zemcorp.nuvek.desktop";

// Each test needs the session its mode names. A mismatch fails the test with a hint; the ASSERT
// returns only from this helper, so the caller's own steps still run.
void expect_mode(const char* mode) {
    const char* actual = std::getenv("NUVEK_SECRET_TEST_MODE");
    ASSERT_TRUE(actual != nullptr && std::string(actual) == mode)
        << "run these tests through ctest (run-in-session.sh " << mode << ")";
}

// Every operation fails; none takes longer than `bound`.
void expect_all_fail(const CredentialStore& store, std::chrono::milliseconds bound,
                     const std::string& reason) {
    // One clock spans all three calls, so bound limits their sum rather than each call.
    const auto start = std::chrono::steady_clock::now();
    const auto read = store.read("acme");
    const auto written = store.write("acme", "text");
    const auto removed = store.remove("acme");
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(read.status, CredentialStatus::failure);
    EXPECT_EQ(written.status, CredentialStatus::failure);
    EXPECT_EQ(removed.status, CredentialStatus::failure);
    // Each message must contain the reason text, for example "locked", so a failure from an
    // unrelated cause does not pass.
    for (const auto* message : {&read.message, &written.message, &removed.message}) {
        EXPECT_NE(message->find(reason), std::string::npos) << *message;
    }
    EXPECT_LT(elapsed, bound);
}

// Reads the collection's Locked property directly over D-Bus, independent of the store. No bus or
// no reply counts as not locked, so the assertion that expects a lock fails rather than passes.
bool collection_locked(const char* path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_error_free(error);
        return false;
    }
    GVariant* value = nullptr;
    // "(v)" yields a new reference to the inner variant, released below together with the reply.
    g_variant_get(reply, "(v)", &value);
    const bool locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

TEST(LockedKeyringTest, EveryOperationFailsWithoutPrompting) {
    expect_mode("keyring");
    // 2000 ms per call. The write that succeeds before the lock shows that the keyring works, so
    // the later failures come from the lock.
    const CredentialStore store(kSchema, kService, 2000ms);
    ASSERT_EQ(store.write("acme", "before the lock").status, CredentialStatus::ok);

    // Locked from outside, the way the desktop locks it.
    const char* login = "/org/freedesktop/secrets/collection/login";
    // Locks the login collection through the Service's Lock method with gdbus, outside the store.
    ASSERT_EQ(std::system("gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets "
                          "-m org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/"
                          "login']\" >/dev/null"),
              0);
    ASSERT_TRUE(collection_locked(login));

    // All three calls must fail within 2000 ms, and the check below shows the collection is still
    // locked afterwards.
    expect_all_fail(store, 2000ms, "locked");
    // Nothing unlocked it on our behalf.
    EXPECT_TRUE(collection_locked(login));
}

class NoServiceTest : public ::testing::Test {
protected:
    void SetUp() override { expect_mode("no-service"); }
};

TEST_F(NoServiceTest, NothingOnTheBusIsAFailure) {
    // Nothing owns the Secret Service name. Each message must name it, and the three calls
    // together must finish under 4000 ms, below one call's 5000 ms timeout, so the store must not
    // wait out its timeout.
    expect_all_fail(CredentialStore(kSchema, kService, 5000ms), 4000ms, "Secret Service");
}

TEST_F(NoServiceTest, LimitsAreRefusedBeforeTheServiceIsAsked) {
    // Uses the default timeout. Both limits are refused before any bus call, so the messages name
    // the limit rather than the missing service: 1281 'a' is 1281 UTF-16 code units, and the
    // 514-character user name is too long.
    const CredentialStore store(kSchema, kService);
    const auto long_secret = store.write("acme", std::string(1281, 'a'));
    EXPECT_EQ(long_secret.status, CredentialStatus::failure);
    EXPECT_NE(long_secret.message.find("1281 UTF-16 code units"), std::string::npos) << long_secret.message;
    const auto long_user = store.read(std::string(514, 'u'));
    EXPECT_NE(long_user.message.find("user name"), std::string::npos) << long_user.message;
}

// Owns the Secret Service's name and drops every call to it, like a service that hangs.
class SilentService {
public:
    // Opens a separate connection to the session bus, so closing it in the destructor releases the
    // name without touching any other connection.
    SilentService() {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        // The filter is in place before the name is requested, so no call to the name is answered
        // once ownership starts.
        g_dbus_connection_add_filter(connection_, drop_calls, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        // Only primary ownership routes calls for the name to this connection; the test asserts it
        // before relying on it.
        owned_ = answer == 1; // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    }
    ~SilentService() {
        if (connection_ != nullptr) {
            // Closing the connection drops the name, so nothing owns it after the test.
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;
    bool owned() const { return owned_; }

private:
    // Runs for every message on this connection. Unreffing and returning nullptr discards incoming
    // method calls, so callers get no reply. Replies and signals pass, including the reply to
    // RequestName.
    static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }
    GDBusConnection* connection_ = nullptr;
    bool owned_ = false;
};

TEST_F(NoServiceTest, AServiceThatNeverAnswersTimesOut) {
    SilentService silent;
    ASSERT_TRUE(silent.owned());
    // Each operation is bounded by its own 300 ms deadline.
    expect_all_fail(CredentialStore(kSchema, kService, 300ms), 3000ms, "did not answer within 300 ms");
}

TEST(NoBusTest, NoSessionBusIsAFailure) {
    expect_mode("no-bus");
    // Like the no-service case, but with no session bus in the environment at all.
    expect_all_fail(CredentialStore(kSchema, kService, 5000ms), 4000ms, "Secret Service");
}

} // namespace
