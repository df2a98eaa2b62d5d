// The Secret Service back end of the secret store, through libsecret's synchronous calls.
// Each of those runs on a main context of its own on the calling thread, so calls from
// several threads proceed side by side: no lock is held across a D-Bus call, and a slow
// service holds up only the call it is slow to answer.
#include <libsecret/secret.h>

#include <string>

#include "core/secrets.hpp"
#include "util/utf8.hpp"

namespace vantrel::core {
namespace {

// Items are found by their attributes alone, so entries written by other tools with the
// same service and account (secret-tool, for one) are the same entries.
const SecretSchema kSecretSchema = {"kr.quorvane.agent.Secret",
                                    SECRET_SCHEMA_DONT_MATCH_NAME,
                                    {
                                        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    },
                                    0,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
};

// A missing bus or a bus without the Secret Service name is "no service"; anything else
// is the store's own failure, reported with its text.
AppError map_error(const GError* e) {
    if (!e) return keychain_unavailable("The credential store refused the request");
    if (e->domain == G_IO_ERROR || e->domain == G_DBUS_ERROR)
        return keychain_unavailable(kNoSecretServiceReason);
    return keychain_unavailable(e->message ? e->message : "Secret Service error");
}

// An item goes into the default collection: the service answering that the object is not
// there means that collection is missing (gnome-keyring without a login keyring, which was
// never made or was removed), not that no service runs.
AppError map_store_error(const GError* e) {
    const bool missing =
        e && e->domain == G_DBUS_ERROR &&
        (e->code == G_DBUS_ERROR_UNKNOWN_METHOD || e->code == G_DBUS_ERROR_UNKNOWN_OBJECT);
    if (!missing) return map_error(e);
    return keychain_no_default_collection(e->message ? e->message : "");
}

class LibsecretBackend final : public SecretBackend {
  public:
    explicit LibsecretBackend(std::string service) : service_(std::move(service)) {}

    Status write(std::string_view name, std::string_view value) override {
        std::string account(name);
        std::string label = account + "." + service_;
        // Every item under these attributes goes first, also one another program stored
        // without our schema: the store would keep it beside ours, and reads could find it.
        VTRY_VOID(erase(name));
        SecretValue* v =
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
        ErrorHolder err;
        gboolean ok = secret_password_store_binary_sync(
            &kSecretSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), v, nullptr, &err.error,
            "service", service_.c_str(), "account", account.c_str(), nullptr);
        secret_value_unref(v);
        if (!ok) return fail(map_store_error(err.error));
        return {};
    }

    Result<std::optional<std::string>> read(std::string_view name) override {
        std::string account(name);
        ErrorHolder err;
        SecretValue* v = secret_password_lookup_binary_sync(&kSecretSchema, nullptr, &err.error,
                                                            "service", service_.c_str(), "account",
                                                            account.c_str(), nullptr);
        if (err.error) return fail(map_error(err.error));
        if (!v) return std::optional<std::string>{};
        gsize len = 0;
        const gchar* data = secret_value_get(v, &len);
        std::string out(data ? data : "", data ? len : 0);
        secret_value_unref(v);
        // A value that is not text reads as absent, like any other unreadable entry.
        if (!util::utf8_valid(out)) return std::optional<std::string>{};
        return std::optional<std::string>{std::move(out)};
    }

    Status erase(std::string_view name) override {
        std::string account(name);
        ErrorHolder err;
        // Clears every matching item, with or without our schema name.
        secret_password_clear_sync(&kSecretSchema, nullptr, &err.error, "service", service_.c_str(),
                                   "account", account.c_str(), nullptr);
        if (err.error) return fail(map_error(err.error));
        return {};
    }

  private:
    std::string service_;
};

}  // namespace

std::shared_ptr<SecretBackend> make_libsecret_backend(std::string service) {
    return std::make_shared<LibsecretBackend>(std::move(service));
}

}  // namespace vantrel::core
