// The Claude Code driver: the command line and run files of one attempt, and the reader of
// the CLI's "stream-json" lines, which publishes the run's events and stores tool records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/child.hpp"
#include "cli/launch.hpp"
#include "cli/line_json.hpp"
#include "cli/turn.hpp"
#include "core/events.hpp"
#include "core/settings.hpp"

namespace vantrel::cli {

inline constexpr const char* kClaudeNotInstalled =
    "Claude Code is not installed. Install it, run `claude` once to sign in, then try again.";
inline constexpr const char* kClaudeNoResult = "Claude Code stopped without a result.";

// "ask" -> "default", "auto" -> "auto", anything else -> "acceptEdits".
std::string claude_permission_mode(std::string_view mode);
// The four fixed entries, then "mcp__<name>" of each enabled user server unless "ask".
std::string claude_allowed_tools(std::string_view mode,
                                 const std::vector<core::McpServerConfig>& user_servers);
// {"mcpServers":{...}} as compact JSON, keys in byte order.
std::string claude_mcp_config(const std::vector<CliMcpServer>& servers);

struct ClaudeArgsInput {
    std::string permission_mode;  // the run's
    std::string system_prompt_file;
    std::string workspace;
    std::string mcp_config_file;
    std::string allowed_tools;
    std::optional<std::string> resume;
    std::optional<std::string> model;
    bool attended = true;
};
std::vector<std::string> claude_args(const ClaudeArgsInput& in);

// ---- The stream reader ----

struct PendingToolCall {
    std::string id;
    std::string name;
    std::string summary;
};

struct ClaudeStreamState {
    std::string text;
    std::optional<std::string> external_id;
    std::optional<std::string> error_message;
    std::optional<std::string> error_code;  // "CLI_LIMIT" or "CLI_AUTH"
    std::optional<std::int64_t> reset_at;   // Unix ms
    bool stop_requested = false;
    bool result_seen = false;
    // The prompt's own result came: not one the CLI gives when a background task of its
    // session ends ("origin" a task notification), as it does first when it resumes a session
    // whose task had not ended, and later for a task that ends after the answer.
    bool answered = false;
    std::vector<PendingToolCall> pending_tools;
    // The commands of Bash calls the CLI runs in the background ("run_in_background"): what
    // keeps it alive after its answer.
    std::vector<std::string> background_commands;
    LineJson doc;  // the line being handled, kept for its storage
};

using ClaudeEvents = CliEvents;

// The first string of "command", "file_path", "path", "pattern", "url", "description",
// cut to 160 characters; empty otherwise (also for a missing input).
std::string claude_tool_summary(JsonNode input);
void handle_claude_line(ClaudeStreamState& state, std::string_view line, ClaudeEvents& events);
// What the child run makes of the state after a line: stop after a rejected usage limit,
// answered once the prompt's result came.
LineVerdict claude_line_verdict(const ClaudeStreamState& state);
// How the background processes list a Claude Code that runs on after its answer: "Claude
// Code", then ": " and its background commands joined by "; " when it started any.
std::string claude_left_running_name(const ClaudeStreamState& state);
// The outcome once the output has ended: the recorded error, else the result, else the
// collected error text (status 502 after exit code 0, else 500).
Result<CliOutcome> finish_claude_run(const ClaudeStreamState& state, std::string_view error_text,
                                     bool exited_cleanly);

// One attempt: run files, run token, command, child, prompt, stream. The files, the token
// and the child's whole tree are gone when it returns.
Result<CliOutcome> run_claude_code(const CliAttempt& attempt);

}  // namespace vantrel::cli
