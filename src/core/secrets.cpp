/*
 * Checks secret names against a closed set and passes operations on admitted ones to one
 * process-wide back end. Each operation goes through open_secret_entry, which applies the name
 * check and takes the current back end, and then calls the store through that entry. The back end
 * is created on first use and can be swapped under the slot's lock, which is released before a
 * store call starts. Failures travel as keychain_unavailable records; store_secret hands them on,
 * while the simpler functions reduce them to false, none or nothing.
 */
#include "core/secrets.hpp"

#include <array>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/provider_table.hpp"

namespace vantrel::core {
namespace {

// The array size has to match the list: a larger one would end in empty views, and
// is_allowed_secret_name would then admit the empty name.
constexpr std::array<std::string_view, 13> kFixedNames = {
    "anthropic-api-key", "openai-api-key",      "telegram-bot-token", "discord-bot-token",
    "slack-bot-token",   "slack-app-token",     "email-password",     "connector-tokens",
    "refresh-token",     "remote-device-token", "search-brave-key",   "search-tavily-key",
    "media-openai-key",
};

constexpr std::string_view kProviderPrefix = "provider-key:";
constexpr std::string_view kMcpPrefix = "mcp-token:";
constexpr std::string_view kMailPrefix = "mail-oauth:";

constexpr const char* kRefusedNameReason = "This secret name is not admitted";

// Never destroyed: tasks that are still running while the process exits (a start-up
// restoration, a gateway loop) may read a secret after static destruction has begun.
struct BackendSlot {
    std::mutex mu;
    std::shared_ptr<SecretBackend> backend;  // guarded by mu
};
BackendSlot& backend_slot() {
    static auto* slot = new BackendSlot;
    return *slot;
}

// The match is exact, so "Memory" gives libsecret, as an unset variable does. This runs under the
// slot's lock, so two first callers cannot create two stores.
std::shared_ptr<SecretBackend> default_backend() {
    const char* pick = std::getenv(kSecretStoreEnv);
    if (pick && std::string_view(pick) == "memory") return std::make_shared<MemorySecretBackend>();
    return make_libsecret_backend();
}

}  // namespace

bool is_valid_mcp_server_name(std::string_view s) {
    if (s.empty() || s.size() > 32) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    if (s.front() == '-') return false;
    return s != "agent" && s != "quorvane";
}

bool is_provider_key_name(std::string_view name) {
    if (!name.starts_with(kProviderPrefix)) return false;
    // Local model servers need no key, so they have no secret.
    const Provider* p = find_provider(name.substr(kProviderPrefix.size()));
    // "provider-key:zai" finds a row that is not local and is admitted. "provider-key:ollama"
    // finds a local one and "provider-key:" looks up an empty id without a row, so both are
    // refused.
    return p && !p->local;
}

bool is_mail_account_id(std::string_view id) {
    if (id.empty() || id.size() > 36) return false;
    for (char c : id) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_allowed_secret_name(std::string_view name) {
    for (auto f : kFixedNames)
        if (f == name) return true;
    // A refused provider name falls through to the tests below, which cannot match it because the
    // prefixes differ, and so ends in false.
    if (is_provider_key_name(name)) return true;
    if (name.starts_with(kMcpPrefix))
        return is_valid_mcp_server_name(name.substr(kMcpPrefix.size()));
    if (name.starts_with(kMailPrefix)) return is_mail_account_id(name.substr(kMailPrefix.size()));
    return false;
}

AppError keychain_unavailable(std::string_view reason) {
    auto e = AppError::make(kKeychainUnavailableCode, kKeychainUnavailableMessage, 500);
    if (!reason.empty())
        e.details =
            std::make_shared<const nlohmann::json>(nlohmann::json{{"reason", std::string(reason)}});
    return e;
}

AppError keychain_no_default_collection(std::string_view service_error) {
    const std::string error(service_error.empty() ? "no such object" : service_error);
    auto e = keychain_unavailable(std::string(kNoDefaultCollectionReason) + " (" + error +
                                  "); make a keyring its default, such as gnome-keyring's login "
                                  "keyring.");
    // Details are shared as const, so adding two fields takes a new object. The old reason is
    // copied into it before the assignment releases the old details. The const lookup needs the
    // key to exist, which holds because the reason passed above is never empty.
    e.details = std::make_shared<const nlohmann::json>(
        nlohmann::json{{"reason", (*e.details)["reason"]},
                       {"reasonCode", kNoDefaultCollectionCode},
                       {"serviceError", error}});
    return e;
}

bool is_no_secret_service(const AppError& e) {
    if (e.code != kKeychainUnavailableCode || !e.details || !e.details->is_object()) return false;
    auto it = e.details->find("reason");
    // The type test has to come before get_ref, which throws when the value is not a string. The
    // whole text is compared, so an error from keychain_no_default_collection gives false although
    // its code is the same.
    return it != e.details->end() && it->is_string() &&
           it->get_ref<const std::string&>() == kNoSecretServiceReason;
}

// ---- MemorySecretBackend ----

Status MemorySecretBackend::write(std::string_view name, std::string_view value) {
    std::lock_guard lock(mu_);
    if (unavailable_) return fail(keychain_unavailable(kNoSecretServiceReason));
    entries_.insert_or_assign(std::string(name), std::string(value));
    return {};
}

Result<std::optional<std::string>> MemorySecretBackend::read(std::string_view name) {
    std::lock_guard lock(mu_);
    if (unavailable_) return fail(keychain_unavailable(kNoSecretServiceReason));
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

Status MemorySecretBackend::erase(std::string_view name) {
    std::lock_guard lock(mu_);
    if (unavailable_) return fail(keychain_unavailable(kNoSecretServiceReason));
    // The map's transparent comparator lets find take the view directly, and erasing by iterator
    // then needs no temporary string. A missing name still succeeds.
    if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
    return {};
}

void MemorySecretBackend::set_unavailable(bool unavailable) {
    std::lock_guard lock(mu_);
    // Entries stay in the map, so they can be read again once this is turned off, and peek shows
    // them meanwhile.
    unavailable_ = unavailable;
}

std::optional<std::string> MemorySecretBackend::peek(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::size_t MemorySecretBackend::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

void MemorySecretBackend::clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
}

// ---- Back-end selection ----

std::shared_ptr<SecretBackend> secret_backend() {
    auto& slot = backend_slot();
    std::lock_guard lock(slot.mu);
    if (!slot.backend) slot.backend = default_backend();
    return slot.backend;
}

void set_secret_backend(std::shared_ptr<SecretBackend> backend) {
    auto& slot = backend_slot();
    std::lock_guard lock(slot.mu);
    // Entries opened earlier hold their own reference and go on using the old back end. After a
    // null is installed, the next secret_backend call chooses from the environment again.
    slot.backend = std::move(backend);
}

std::shared_ptr<MemorySecretBackend> use_memory_secret_store() {
    auto mem = std::make_shared<MemorySecretBackend>();
    set_secret_backend(mem);
    return mem;
}

// ---- Entry operations ----

std::optional<SecretEntry> open_secret_entry(std::string_view name) {
    if (!is_allowed_secret_name(name)) return std::nullopt;
    return SecretEntry(secret_backend(), std::string(name));
}

Status store_secret(std::string_view name, std::string_view value) {
    auto entry = open_secret_entry(name);
    if (!entry) return fail(keychain_unavailable(kRefusedNameReason));
    return entry->set(value);
}

bool set_secret(std::string_view name, std::string_view value) {
    return store_secret(name, value).has_value();
}

std::optional<std::string> get_secret(std::string_view name) {
    auto entry = open_secret_entry(name);
    if (!entry) return std::nullopt;
    auto got = entry->get();
    // A failed read, an absent entry and an empty text all end as none. The order matters, because
    // each test may look inside only what the one before it has confirmed.
    if (!got || !*got || (*got)->empty()) return std::nullopt;
    return std::move(**got);
}

void delete_secret(std::string_view name) {
    if (auto entry = open_secret_entry(name)) (void)entry->remove();
}

bool has_secret(std::string_view name) {
    // This reads the whole value, so a store that cannot be reached counts as having no secret.
    return get_secret(name).has_value();
}

}  // namespace vantrel::core
