// The coding-CLI sign-ins kept in the settings, and the clean-up of their list.
#pragma once

#include <string>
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

}  // namespace vantrel::core
