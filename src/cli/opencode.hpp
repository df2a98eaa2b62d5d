// The OpenCode driver: the user's own OpenCode with this run's configuration (instructions
// file, MCP servers, permission table) in OPENCODE_CONFIG_CONTENT, and the reader of its
// JSON events, which publishes the run's events and stores tool records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/child.hpp"
#include "cli/line_json.hpp"
#include "cli/turn.hpp"
#include "core/settings.hpp"

namespace vantrel::cli {

inline constexpr const char* kOpencodeNotInstalled =
    "OpenCode is not installed. Install it from Settings > Engines, then try again.";
inline constexpr const char* kOpencodeNoFinish = "OpenCode stopped without finishing.";

// The major number of the first word that starts with a digit (leading 'v's dropped).
std::optional<std::uint32_t> parse_version_major(std::string_view text);
// Whether this OpenCode takes "--standalone": versions before 2 do not. Asked once per
// executable and modification time ("--version", at most 15 s; no answer counts as yes).
bool opencode_standalone_supported(const std::filesystem::path& program);

// {"Authorization": "Bearer {env:<name>}"}.
nlohmann::json opencode_auth_headers(std::string_view env_name);

struct OpencodeConfigInput {
    std::string permission_mode;
    std::string instructions_file;
    std::optional<std::uint16_t> local_port;
    std::optional<std::string> cloud_url;
    std::vector<core::McpServerConfig> servers;
    std::function<bool(std::string_view secret)> has_secret;
};
// The configuration text: compact, keys in byte order, no token in it.
std::string build_opencode_config(const OpencodeConfigInput& in);

std::vector<std::string> opencode_run_args(const std::optional<std::string>& session_id,
                                           const std::optional<std::string>& model,
                                           std::string_view permission_mode, bool standalone,
                                           const std::vector<std::string>& images);

// ---- The event reader ----

struct OpencodeRunState {
    std::optional<std::string> external_id;  // starts as the session's
    std::vector<std::string> texts;          // since the last tool use
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    double cost = 0;
    std::uint32_t steps = 0;
    std::optional<std::string> last_error;
    LineJson doc;
};

void handle_opencode_line(OpencodeRunState& state, std::string_view line, CliEvents& events);
// Publishes the usage of the finished steps, then gives the outcome.
Result<CliOutcome> finish_opencode_run(const OpencodeRunState& state, std::string_view error_text,
                                       bool exited_cleanly, CliEvents& events);
std::vector<std::string> strip_auto_rejecting_lines(std::string_view text);

// The one run of a turn: instructions file, run token, configuration, child, events. The
// file, the token and the child's whole tree are gone when it returns.
Result<CliOutcome> run_opencode_turn(const CliAttempt& attempt);

}  // namespace vantrel::cli
