// The only road to the credential store: a closed set of secret names, one entry per
// secret, values never in the database. The store behind it is the freedesktop Secret
// Service (libsecret) or, for tests, an in-memory map.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace vantrel::core {

// The application identifier followed by ".desktop"; every entry carries it.
inline constexpr std::string_view kSecretServiceName = "kr.quorvane.agent.desktop";

inline constexpr const char* kKeychainUnavailableCode = "KEYCHAIN_UNAVAILABLE";
inline constexpr const char* kKeychainUnavailableMessage =
    "Could not save to the system credential store";
// The reason carried in details when no Secret Service answers on the session bus.
inline constexpr const char* kNoSecretServiceReason =
    "No Secret Service is reachable on the session D-Bus; a Secret Service such as "
    "gnome-keyring must be running and unlocked.";

// The start of the reason when the Secret Service answers but has no default collection to
// store into (gnome-keyring without a login keyring); the service's own error follows it.
inline constexpr const char* kNoDefaultCollectionReason =
    "The Secret Service has no default collection to save into";
// The same cause for the page, which says it in the user's language: details carry it as
// "reasonCode", with the service's own error as "serviceError".
inline constexpr const char* kNoDefaultCollectionCode = "NO_DEFAULT_COLLECTION";

// Environment variable read once at first use: "memory" selects the in-memory store.
inline constexpr const char* kSecretStoreEnv = "VANTREL_SECRET_STORE";

// ---- Name rules (byte for byte, case-sensitive) ----
bool is_allowed_secret_name(std::string_view name);
// "provider-key:" + a provider id of the built-in table that is not a local server.
bool is_provider_key_name(std::string_view name);
// 1 to 32 of a-z 0-9 '-', not starting with '-', not "agent" or "quorvane".
bool is_valid_mcp_server_name(std::string_view server_name);
// The id a mail account gets: 1 to 36 of 0-9 a-f '-' (a lower-case UUID).
bool is_mail_account_id(std::string_view id);

// KEYCHAIN_UNAVAILABLE, "Could not save to the system credential store", 500; a non-empty
// reason goes into details as {"reason": ...}.
AppError keychain_unavailable(std::string_view reason = {});
// keychain_unavailable for a Secret Service without a default collection: the reason names
// it and the service's error, and details carry kNoDefaultCollectionCode and that error.
AppError keychain_no_default_collection(std::string_view service_error);
// True when the error is the "no Secret Service reachable" form of keychain_unavailable.
bool is_no_secret_service(const AppError& e);

// ---- Back ends ----
// Errors are keychain_unavailable() records; an absent entry is not an error.
class SecretBackend {
  public:
    virtual ~SecretBackend() = default;
    virtual Status write(std::string_view name, std::string_view value) = 0;
    virtual Result<std::optional<std::string>> read(std::string_view name) = 0;
    virtual Status erase(std::string_view name) = 0;
};

// Entries keyed by name; thread-safe. set_unavailable(true) makes every call fail as a
// store with no Secret Service would.
class MemorySecretBackend : public SecretBackend {
  public:
    Status write(std::string_view name, std::string_view value) override;
    Result<std::optional<std::string>> read(std::string_view name) override;
    Status erase(std::string_view name) override;

    void set_unavailable(bool unavailable);
    // Raw view for tests: what is stored, without the name rules.
    std::optional<std::string> peek(std::string_view name) const;
    std::size_t size() const;
    void clear();

  private:
    mutable std::mutex mu_;
    std::map<std::string, std::string, std::less<>> entries_;  // guarded by mu_
    bool unavailable_ = false;                                 // guarded by mu_
};

// The Secret Service through libsecret: attributes {service, account = name}, label
// "<name>.<service>", default collection.
std::shared_ptr<SecretBackend> make_libsecret_backend(
    std::string service = std::string(kSecretServiceName));

// The process-wide back end: chosen at first use from kSecretStoreEnv (libsecret unless it
// says "memory"); tests replace it with set_secret_backend.
std::shared_ptr<SecretBackend> secret_backend();
void set_secret_backend(std::shared_ptr<SecretBackend> backend);
// Installs a fresh in-memory back end and gives it back.
std::shared_ptr<MemorySecretBackend> use_memory_secret_store();

// ---- Entry operations ----
class SecretEntry {
  public:
    SecretEntry(std::shared_ptr<SecretBackend> backend, std::string name)
        : backend_(std::move(backend)), name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    Status set(std::string_view value) const { return backend_->write(name_, value); }
    Result<std::optional<std::string>> get() const { return backend_->read(name_); }
    Status remove() const { return backend_->erase(name_); }

  private:
    std::shared_ptr<SecretBackend> backend_;
    std::string name_;
};

// None when the name is refused; a fresh entry per call, nothing cached.
std::optional<SecretEntry> open_secret_entry(std::string_view name);

// True when stored; false for a refused name or a failed write.
bool set_secret(std::string_view name, std::string_view value);
// The stored value when the name is admitted and a non-empty text is stored; else none.
std::optional<std::string> get_secret(std::string_view name);
// Removes the entry; a refused name, a missing entry and a failed delete are ignored.
void delete_secret(std::string_view name);
bool has_secret(std::string_view name);

// set_secret with the reason of a failure, for callers that report it: a refused name or a
// failed write both give keychain_unavailable (the reason tells them apart).
Status store_secret(std::string_view name, std::string_view value);

}  // namespace vantrel::core
