// Starting a coding CLI: finding its program, the child's command with a cleaned
// environment and a widened PATH, the account's own home, the per-attempt run files, and
// the MCP servers every CLI attempt is given.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp_tokens.hpp"
#include "core/settings.hpp"
#include "platform/process.hpp"
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::cli {

// The 16 variables of a surrounding Claude Code session that a CLI child must not inherit.
extern const std::vector<std::string> kRemovedCliVariables;

// A configured path (trimmed) must be an existing regular file; without one, `name` is
// looked up on cli_search_path(). None when nothing is found.
std::optional<std::filesystem::path> find_cli_executable(
    std::string_view name, const std::optional<std::string>& configured);

// The application's PATH without empty or relative entries, then the per-user install
// folders under $HOME that are not on it yet; joined with ':'.
std::string cli_search_path();

// argv = {program}, the removed variables gone, PATH = cli_search_path(), three pipes. The
// child runs in a session of its own (no terminal); dropping the Process ends its tree.
platform::ProcessSpec cli_command(const std::filesystem::path& program);

// For an account with its own home: CLAUDE_CONFIG_DIR (claude) or CODEX_HOME (others) set to
// it, and the API-key variables removed. No home changes nothing.
void apply_cli_account_env(platform::ProcessSpec& spec, std::string_view cli,
                           const std::optional<std::filesystem::path>& home);

// The files an attempt hands to its CLI, in <data>/run (0700): "<id>-<suffix>", each made
// new with mode 0600. Every file written is removed when the object goes, or as soon as
// `quit` fires (the program quits while the attempt still runs: they hold bearer tokens).
class RunFiles {
  public:
    static Result<RunFiles> create(const std::filesystem::path& data_dir,
                                   const rt::CancelToken* quit = nullptr);
    RunFiles(RunFiles&& o) noexcept;
    RunFiles& operator=(RunFiles&&) = delete;
    RunFiles(const RunFiles&) = delete;
    ~RunFiles();

    const std::string& id() const { return id_; }
    // Writes "<id>-<suffix>" and gives its full path.
    Result<std::filesystem::path> write(std::string_view suffix, std::string_view content);

  private:
    // The files written so far, shared with the quit callback.
    struct Written {
        std::mutex mu;
        std::vector<std::filesystem::path> paths;  // guarded by mu
        bool removed = false;                      // guarded by mu: quit came
        void remove_all();
    };
    RunFiles() = default;
    std::filesystem::path dir_;
    std::string id_;
    std::shared_ptr<Written> written_ = std::make_shared<Written>();
    rt::CancelRegistration on_quit_;
};

// The signed-in cloud services of a turn: the hosted tool server and its access token.
struct CloudServicesSession {
    std::string mcp_url;
    std::string access_token;
};

// One MCP server of a CLI attempt.
struct CliMcpServer {
    std::string name;
    bool http = true;
    std::string url;                    // http
    std::optional<std::string> bearer;  // http; none: no Authorization header
    std::string command;                // stdio
    std::vector<std::string> args;      // stdio
};

using SecretLookup = std::function<std::optional<std::string>(std::string_view name)>;

// "agent" (with local MCP access), "quorvane" (with a cloud session), then each enabled user
// server in list order, its bearer the secret "mcp-token:<name>" when one is stored.
std::vector<CliMcpServer> cli_mcp_servers(const std::optional<core::LocalMcpAccess>& local,
                                          const std::optional<CloudServicesSession>& cloud,
                                          const std::vector<core::McpServerConfig>& user_servers,
                                          const SecretLookup& secret);

}  // namespace vantrel::cli
