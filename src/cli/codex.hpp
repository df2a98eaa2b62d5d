// The Codex driver: the command line of one "exec" run (its MCP servers named as "-c"
// settings, their tokens only in the environment), and the reader of its JSON lines, which
// publishes the run's events and stores tool records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/child.hpp"
#include "cli/launch.hpp"
#include "cli/line_json.hpp"
#include "cli/turn.hpp"

namespace vantrel::cli {

inline constexpr const char* kCodexNotInstalled =
    "Codex CLI is not installed. Install it, run `codex login`, then try again.";
inline constexpr const char* kCodexNoFinish = "Codex stopped without finishing.";

// A TOML basic string: quotes, backslash and every control character escaped.
std::string quote_config_string(std::string_view text);
// "QUORVANE_AGENT_MCP_<NAME>_TOKEN", the name upper-cased with '-' as '_'.
std::string mcp_token_env_name(std::string_view server_name);
// -c cli_auth_credentials_store="file" for an account with its own home, else nothing.
std::vector<std::string> codex_account_args(bool has_home);

struct CodexArgsInput {
    bool has_home = false;
    std::optional<std::string> resume;
    std::vector<std::string> images;
    std::string permission_mode;
    std::optional<std::string> workdir;
    std::optional<std::string> model;
    std::vector<CliMcpServer> servers;  // cli_mcp_servers of the attempt
};
// Account args, then "exec" and the options; a resumed thread puts "resume", its id and the
// images after the options (the CLI takes no options after its resume id).
std::vector<std::string> codex_args(const CodexArgsInput& in);
// The variables that carry the servers' bearer tokens.
std::vector<std::pair<std::string, std::string>> codex_token_env(
    const std::vector<CliMcpServer>& servers);
// The context block with the system prompt (not blank) for a new thread, then the prompt.
std::string codex_input(const std::optional<std::string>& system_prompt, std::string_view prompt);

// ---- The event reader ----

enum class CodexTurnState { pending, completed, failed };

struct CodexRunState {
    std::string reply;
    std::optional<std::string> thread_id;  // starts as the resume id
    std::optional<std::string> error_message;
    CodexTurnState turn = CodexTurnState::pending;
    LineJson doc;
};

struct CodexItem {
    std::string name;
    std::string summary;
};
CodexItem parse_codex_item(JsonNode item);
// The aggregated output, else the compact JSON of "result" (a failed MCP call: its error's
// message), else none. `line` is the text the item was parsed from.
std::optional<std::string> codex_item_output(JsonNode item, std::string_view line);

void handle_codex_line(CodexRunState& state, std::string_view line, CliEvents& events);
// The outcome once the output has ended.
Result<CliOutcome> finish_codex_run(const CodexRunState& state, std::string_view error_text);

// One attempt: run token, command, child, prompt, events. The token and the child's whole
// tree are gone when it returns.
Result<CliOutcome> run_codex_turn(const CliAttempt& attempt);

}  // namespace vantrel::cli
