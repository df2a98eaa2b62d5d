// The secret store against gnome-keyring once its default collection is gone (the test runs
// under with-keyring.sh on a bus of its own, so removing the login keyring touches no other
// test): saving says which collection is missing, as the service does, and not that no
// Secret Service runs.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/secrets.hpp"

using namespace vantrel;
using namespace vantrel::core;

namespace {

// Deletes the collection behind the "default" alias, as a keyring manager would.
void remove_default_collection() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus) << error->message;
    GVariant* prompt = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
        "org.freedesktop.Secret.Collection", "Delete", nullptr, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_object_unref(bus);
    ASSERT_TRUE(prompt) << error->message;
    g_variant_unref(prompt);
}

std::string reason_of(const AppError& e) {
    if (!e.details || !e.details->is_object() || !e.details->contains("reason")) return "";
    return (*e.details)["reason"].get<std::string>();
}

}  // namespace

TEST(KeyringWithoutDefaultCollection, SavingNamesTheMissingCollection) {
    set_secret_backend(make_libsecret_backend());
    ASSERT_TRUE(store_secret("anthropic-api-key", "before"));
    remove_default_collection();

    auto saved = store_secret("anthropic-api-key", "after");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, kKeychainUnavailableCode);
    EXPECT_EQ(saved.error().message, kKeychainUnavailableMessage);
    EXPECT_FALSE(is_no_secret_service(saved.error()));
    EXPECT_EQ(reason_of(saved.error()),
              std::string(kNoDefaultCollectionReason) +
                  " (Object does not exist at path “/org/freedesktop/secrets/collection/login”); "
                  "make a keyring its default, such as gnome-keyring's login keyring.");
    // The page says the cause in its own language from these.
    EXPECT_EQ((*saved.error().details)["reasonCode"], kNoDefaultCollectionCode);
    EXPECT_EQ((*saved.error().details)["serviceError"],
              "Object does not exist at path “/org/freedesktop/secrets/collection/login”");
    // What was kept in it went with it.
    EXPECT_FALSE(get_secret("anthropic-api-key"));
    set_secret_backend(nullptr);
}
