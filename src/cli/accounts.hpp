// The coding-CLI accounts in use: which accounts a turn tries and in what order, the texts
// that describe them to the user, and what a CLI's failure text says about the account.
// The list itself and the marks live in core/cli_accounts.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cli_accounts.hpp"
#include "util/app_error.hpp"

namespace vantrel::cli {

inline constexpr std::int64_t kDefaultLimitMs = 30 * 60 * 1000;
inline constexpr std::int64_t kLongestLimitMs = 8LL * 24 * 60 * 60 * 1000;

// None for "default" (the CLI's own home), else <data>/cli-accounts/<cli>/<id>.
std::optional<std::filesystem::path> cli_account_home(const std::filesystem::path& data_dir,
                                                      const core::CliAccount& account);
// The trimmed label, else "Default" for the default account, else the id.
std::string cli_account_display_name(const core::CliAccount& account);
// "turned off", "never signed in", "sign-in failed recently", or none for a usable account.
std::optional<std::string> cli_account_state_text(const core::CliAccount& account,
                                                  const std::filesystem::path& data_dir);

struct LimitState {
    bool in_force = false;
    std::int64_t until = 0;  // meaningful only when in force
};
LimitState cli_account_limited(const core::CliAccount& account);
// The end of a sign-in failure mark in force, else none.
std::optional<std::int64_t> cli_auth_failure_until(const core::CliAccount& account);

// The usable accounts of `cli` in order of use: those without a usage-limit mark in list
// order, then the limited ones by the end of their mark.
std::vector<core::CliAccount> order_cli_accounts(const std::vector<core::CliAccount>& accounts,
                                                 std::string_view cli,
                                                 const std::filesystem::path& data_dir);
// "\"Default\": available, \"Work\": turned off" for every account of `cli`.
std::string cli_account_summary(const std::vector<core::CliAccount>& accounts, std::string_view cli,
                                const std::filesystem::path& data_dir);

// "HH:MM" for an instant later today (local time), else "MM-DD HH:MM".
std::string format_reset_time(std::int64_t instant_ms);

// "CLI_LIMIT", "CLI_AUTH" or "CLI_FAILED" for a CLI's failure text.
std::string classify_cli_error(std::string_view text);
// When a usage-limit mark from this failure ends: the error's "resetAt", epoch seconds
// after a '|', a duration after " in ", else 30 minutes.
std::int64_t cli_limit_until(const AppError& error, std::int64_t now_ms);

}  // namespace vantrel::cli
