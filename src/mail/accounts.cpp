/*
 * Converts mail accounts to and from their stored JSON and keeps the list in one setting. Reading
 * is all or nothing: a single bad record makes the whole list empty. Changes go through
 * update_mail_accounts, which loads, edits and saves under g_accounts_mu; save_mail_accounts takes
 * no lock itself, so calling it directly bypasses that protection.
 */
#include "mail/accounts.hpp"

#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"

namespace vantrel::mail {
namespace {

using nlohmann::json;

std::mutex g_accounts_mu;  // held for one whole read-change-write of the list

}  // namespace

std::string mail_secret_name(std::string_view id) {
    return "mail-oauth:" + std::string(id);
}

nlohmann::ordered_json serialize_mail_account(const MailAccount& a) {
    nlohmann::ordered_json j;
    j["id"] = a.id;
    j["provider"] = mail_provider_name(a.provider);
    j["email"] = a.email;
    j["addedAt"] = a.added_at;
    return j;
}

std::optional<MailAccount> read_mail_account(const json& v) {
    if (!v.is_object()) return std::nullopt;
    // The const operator[] used below must not be given a missing key, so presence is settled
    // first. Extra keys are ignored.
    for (const char* key : {"id", "provider", "email", "addedAt"})
        if (!v.contains(key)) return std::nullopt;
    const auto& id = v["id"];
    const auto& email = v["email"];
    const auto& provider = v["provider"];
    const auto& added = v["addedAt"];
    if (!id.is_string() || !email.is_string() || !provider.is_string()) return std::nullopt;
    auto p = parse_mail_provider(provider.get_ref<const std::string&>());
    if (!p) return std::nullopt;
    std::int64_t at = 0;
    // Parsed non-negative integers are held as unsigned and negative ones as signed, so both forms
    // need a branch. A fraction or a string is refused.
    if (added.is_number_integer() && !added.is_number_unsigned()) {
        at = added.get<std::int64_t>();
    } else if (added.is_number_unsigned()) {
        auto u = added.get<std::uint64_t>();
        // A larger value would turn negative in the cast.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        at = static_cast<std::int64_t>(u);
    } else {
        return std::nullopt;
    }
    return MailAccount{id.get<std::string>(), *p, email.get<std::string>(), at};
}

Result<std::vector<MailAccount>> read_mail_accounts(const core::Core& core) {
    // Filled in by get_setting; it knows about repeated keys, which the parsed value no longer
    // shows.
    util::JsonRepeats repeats;
    auto stored = core::get_setting(core, kMailAccountsKey, repeats);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || !(*stored)->is_array()) return std::vector<MailAccount>{};
    std::vector<MailAccount> out;
    for (const auto& element : **stored) {
        // A record that names a key twice is not an account.
        if (repeats.in(element)) return std::vector<MailAccount>{};
        auto account = read_mail_account(element);
        if (!account) return std::vector<MailAccount>{};
        out.push_back(std::move(*account));
    }
    return out;
}

std::vector<MailAccount> load_mail_accounts(const core::Core& core) {
    return read_mail_accounts(core).value_or(std::vector<MailAccount>{});
}

MailResult<void> save_mail_accounts(const core::Core& core, const std::vector<MailAccount>& list) {
    json array = json::array();
    // ordered_json and json are different types, so the record crosses over as text.
    for (const auto& a : list) array.push_back(json::parse(serialize_mail_account(a).dump()));
    auto st = core::upsert_setting(core, kMailAccountsKey, array);
    if (!st) return std::unexpected(st.error().message);
    return {};
}

MailResult<std::vector<MailAccount>> update_mail_accounts(
    const core::Core& core,
    const std::function<MailResult<void>(std::vector<MailAccount>&)>& change) {
    // The mutex is not recursive: `change` must not call update_mail_accounts, or it would
    // deadlock.
    std::lock_guard lock(g_accounts_mu);
    auto list = load_mail_accounts(core);
    // `change` edits this local copy, so returning early leaves the stored list as it was.
    if (auto st = change(list); !st) return std::unexpected(st.error());
    if (auto st = save_mail_accounts(core, list); !st) return std::unexpected(st.error());
    return list;
}

MailResult<std::vector<MailAccount>> resolve_mail_account(
    const std::vector<MailAccount>& accounts, const std::optional<std::string>& account) {
    // Comes before the blank check, so asking for all accounts when there are none is an error,
    // not an empty list.
    if (accounts.empty()) return std::unexpected(kNoMailAccount);
    std::string wanted = account ? util::ascii_lower(util::trim(*account)) : std::string();
    if (wanted.empty()) return accounts;
    std::vector<MailAccount> out;
    // One address can be connected at both providers; every match is returned.
    for (const auto& a : accounts)
        if (a.email == wanted) out.push_back(a);
    if (!out.empty()) return out;
    std::string list;
    for (const auto& a : accounts) {
        if (!list.empty()) list += ", ";
        list += a.email;
    }
    return std::unexpected(wanted + " is not a connected account. Connected: " + list);
}

}  // namespace vantrel::mail
