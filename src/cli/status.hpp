// Whether each coding CLI is installed, which version, and whether it and each of its
// accounts are signed in: the CLI half of the engines status. Nothing here fails: whatever
// goes wrong reads as not installed, no version or an undetermined sign-in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cli_accounts.hpp"
#include "model/cli_probe.hpp"

namespace vantrel::cli {

inline constexpr int kVersionTimeoutSec = 15;
inline constexpr int kLoginCheckTimeoutSec = 15;

// Finds the CLI, runs "--version" and its sign-in check in its own home.
model::CliStatus cli_version(std::string_view cli,
                             const std::optional<std::string>& configured_path);

// The sign-in check ("claude auth status", "codex login status") in the CLI's own home or an
// account's; none (undetermined) for any other CLI, a child that fails or hangs, or output
// that says neither.
std::optional<bool> cli_login_state(std::string_view cli, const std::filesystem::path& exe,
                                    const std::optional<std::filesystem::path>& home);

// How the check's output (stdout, "\n", stderr) is read.
std::optional<bool> read_login_output(std::string_view cli, std::string_view text);
// The first line of a "--version" output, trimmed; none when blank.
std::optional<std::string> first_version_line(std::string_view out);

// One entry of cliAccounts with its sign-in state, marks and whether it is first in line.
model::CliAccountStatus cli_account_status(const std::filesystem::path& data_dir,
                                           const std::vector<core::CliAccount>& all,
                                           const model::CliStatus& claude,
                                           const model::CliStatus& codex,
                                           const core::CliAccount& account);

// Puts these probes behind engines_status.
void install_cli_status_probe();

}  // namespace vantrel::cli
