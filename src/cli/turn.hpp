// A turn on a coding CLI: the account loop of Claude Code and Codex, with its fallback
// notices, OpenCode's one run, the stored answer and resume id, and the CLI engines the run
// entry uses.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/launch.hpp"
#include "model/cli_port.hpp"

namespace vantrel::cli {

class RunningOn;

// A driver's success: the final answer and the CLI's own session id to resume next time.
struct CliOutcome {
    std::string text;
    std::optional<std::string> external_id;
    // What the CLI printed, or prints, after the answer; read once the answer is kept.
    std::shared_ptr<RunningOn> later;
};

// One attempt of a driver on one account.
struct CliAttempt {
    std::optional<CloudServicesSession> cloud;
    const model::TurnRequest* request = nullptr;  // core, context, settings, agent
    store::Session session;                // external_id: the id to resume, or none
    std::string prompt;                    // the prompt with the context the CLI lacks
    std::string system_prompt;
    std::optional<std::filesystem::path> home;  // the account's own home, none for default
};

// The driver of one CLI; the turn's tests put a script in its place.
using CliDriver = std::function<Result<CliOutcome>(const CliAttempt& attempt)>;

// The hosted tool server for the turn, or none: the connector switched on, a user signed in
// to the cloud account and the connector linked. A token that cannot be had (an expired
// link, say) is told to the user as a notice and the turn goes on without it. The turn's
// Stop ends the wait for the token (a refresh, or another caller's) with CANCELLED.
Result<std::optional<CloudServicesSession>> cloud_services_session(
    const model::TurnRequest& request);

// Runs a "claude-code" or "codex" turn through the CLI's accounts with `driver`: notices,
// marks, the saved resume id and the stored answer.
Result<std::string> run_account_turn(const model::TurnRequest& request, const CliDriver& driver);

// Runs an "opencode" turn once, under the user's own set-up: no accounts, no fallback; the
// saved resume id and the stored answer as above.
Result<std::string> run_single_turn(const model::TurnRequest& request, const CliDriver& driver);

// "{label}: {text}" for each pair, in order; the run joins them into its engine notices.
std::vector<std::string> format_label_pairs(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// The CLI engines with the Claude Code, Codex and OpenCode drivers.
std::shared_ptr<model::CliEngines> make_cli_engines();

}  // namespace vantrel::cli
