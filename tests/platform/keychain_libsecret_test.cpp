// build: own translation unit (GLib may not meet Qt headers)
// The libsecret backend against the test session's Secret Service (gnome-keyring).
// GLib only in this file, like the backend itself.
#include "platform/keychain/LibsecretBackend.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace kc = platform::keychain;

namespace {

bool haveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

// A service name no other test uses.
std::string uniqueService() {
    std::random_device rd;
    return "ai.quillmere.test." + std::to_string(rd()) + "." + std::to_string(rd());
}

// How many items carry these attributes, whatever their schema.
int itemCount(const std::string& service, const std::string& account) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, (gpointer) "service", (gpointer)service.c_str());
    g_hash_table_insert(attributes, (gpointer) "account", (gpointer)account.c_str());
    GError* error = nullptr;
    GList* items = secret_password_searchv_sync(nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        g_error_free(error);
        return -1;
    }
    int n = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return n;
}

class LibsecretBackend : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveSessionBus()) GTEST_SKIP() << "no D-Bus session (run with scripts/with-test-services.sh)";
    }
    void TearDown() override {
        if (backend) backend->remove(service, "a");
    }
    std::unique_ptr<kc::SecretBackend> backend = haveSessionBus() ? kc::makeLibsecretBackend() : nullptr;
    std::string service = uniqueService();
};

TEST_F(LibsecretBackend, ItemLifeCycle) {
    EXPECT_EQ(backend->copy(service, "a").status, kc::kItemNotFound);
    EXPECT_EQ(backend->update(service, "a", "x").status, kc::kItemNotFound);
    EXPECT_EQ(backend->remove(service, "a").status, kc::kItemNotFound);

    const kc::Bytes binary("bin\0ary\xff", 8);
    ASSERT_EQ(backend->add(service, "a", binary).status, kc::kSuccess);
    kc::CopyResult got = backend->copy(service, "a");
    EXPECT_EQ(got.status, kc::kSuccess);
    EXPECT_EQ(got.bytes, binary);

    // Another account under the same service is a different item.
    EXPECT_EQ(backend->copy(service, "b").status, kc::kItemNotFound);

    EXPECT_EQ(backend->update(service, "a", "second").status, kc::kSuccess);
    EXPECT_EQ(backend->add(service, "a", "third").status, kc::kSuccess);
    EXPECT_EQ(backend->copy(service, "a").bytes, "third");
    EXPECT_EQ(itemCount(service, "a"), 1);  // replaced in place, never duplicated

    EXPECT_EQ(backend->remove(service, "a").status, kc::kSuccess);
    EXPECT_EQ(backend->copy(service, "a").status, kc::kItemNotFound);
    EXPECT_EQ(itemCount(service, "a"), 0);
}

TEST_F(LibsecretBackend, EmptySecretIsKept) {
    ASSERT_EQ(backend->add(service, "a", "").status, kc::kSuccess);
    kc::CopyResult got = backend->copy(service, "a");
    EXPECT_EQ(got.status, kc::kSuccess);
    EXPECT_EQ(got.bytes, "");
}

}  // namespace
