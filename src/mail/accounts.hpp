// The connected Google and Microsoft mailboxes: the record, its stored list under the
// setting "mail-accounts", the one locked road for changing that list, and the choice of
// accounts by a tool's `account` argument.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mail/provider.hpp"
#include "mail/stream.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::mail {

inline constexpr const char* kMailAccountsKey = "mail-accounts";
inline constexpr std::size_t kMaxMailAccounts = 5;
inline constexpr const char* kNoMailAccount =
    "No mail account is connected. The user can connect Google or Microsoft in Settings > Mail "
    "and calendar.";

struct MailAccount {
    std::string id;
    MailProvider provider = MailProvider::google;
    std::string email;
    std::int64_t added_at = 0;

    bool operator==(const MailAccount&) const = default;
};

// "mail-oauth:<id>": the account's refresh token in the credential store.
std::string mail_secret_name(std::string_view id);

// {"id", "provider", "email", "addedAt"} in that order.
nlohmann::ordered_json serialize_mail_account(const MailAccount& account);
// One stored element; none unless it has all four keys with the right types.
std::optional<MailAccount> read_mail_account(const nlohmann::json& value);

// The stored list, or the storage error when it cannot be read at all; a missing, damaged
// or partly damaged list reads as empty.
Result<std::vector<MailAccount>> read_mail_accounts(const core::Core& core);
// Never fails: read_mail_accounts with every failure read as the empty list.
std::vector<MailAccount> load_mail_accounts(const core::Core& core);
// The storage error's message on failure.
MailResult<void> save_mail_accounts(const core::Core& core, const std::vector<MailAccount>& list);
// Loads, applies `change` and saves under one process-wide mutex, so that a sign-in and a
// removal never lose each other's change. An error from `change` saves nothing.
MailResult<std::vector<MailAccount>> update_mail_accounts(
    const core::Core& core,
    const std::function<MailResult<void>(std::vector<MailAccount>&)>& change);

// The accounts an `account` argument names (all of them when it is absent or blank).
MailResult<std::vector<MailAccount>> resolve_mail_account(
    const std::vector<MailAccount>& accounts, const std::optional<std::string>& account);

}  // namespace vantrel::mail
