// The coding-CLI sign-ins kept in the settings, and the clean-up of their list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::core {

struct CliAccount {
    std::string id;   // "default" is the CLI's own sign-in
    std::string cli;  // "claude" or "codex"
    std::string label;
    bool enabled = true;

    bool operator==(const CliAccount&) const = default;
};

inline constexpr std::size_t kCliAccountIdMax = 40;
inline constexpr std::size_t kCliAccountLabelMax = 40;
inline constexpr std::size_t kCliAccountsPerCli = 10;

// Keeps valid, distinct accounts of "claude" and "codex" in order, trims and cuts labels,
// caps each CLI at ten accounts (plus its "default"), and makes sure each CLI has a
// "default" account. An empty list gives the two built-in accounts, claude first.
std::vector<CliAccount> normalize_cli_accounts(std::vector<CliAccount> accounts);

// "claude", "codex" or "opencode" (exact text); none for any other name.
std::optional<std::string> parse_cli_kind(std::string_view cli);

// The private home folder of one account: <data>/cli-accounts/<cli>/<id>.
std::filesystem::path cli_account_home(const std::filesystem::path& data_dir, std::string_view cli,
                                       std::string_view id);

// The in-memory marks of one account, shared by running engines and the account commands,
// each the Unix ms at which it ends: used last until `limit_until` after a usage limit,
// skipped until `auth_until` after a failed sign-in. A mark whose end has passed counts as
// absent; nothing survives a restart.
struct CliMarks {
    std::optional<std::int64_t> limit_until;
    std::optional<std::int64_t> auth_until;
    bool operator==(const CliMarks&) const = default;
};

inline constexpr std::int64_t kCliAuthFailureMs = 30 * 60 * 1000;

void set_cli_limit_mark(std::string_view cli, std::string_view id, std::int64_t until_ms);
void clear_cli_limit_mark(std::string_view cli, std::string_view id);
// Until now + 30 minutes.
void set_cli_auth_failure(std::string_view cli, std::string_view id);
void clear_cli_auth_failure(std::string_view cli, std::string_view id);
CliMarks read_cli_marks(std::string_view cli, std::string_view id);

}  // namespace vantrel::core
