// Run tokens of the local MCP server: each coding-CLI attempt gets a bearer token of its own,
// bound to a copy of the run's tool context for exactly as long as the attempt lasts, so the
// CLI's calls to the application's tools act for that run and no longer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/run_context.hpp"

namespace vantrel::core {

struct Core;

// Makes a new token and registers a copy of `ctx` under it, without the run's connections
// to the user's MCP servers. None when the registry cannot be used.
std::optional<std::string> issue_run_mcp_token(const ToolContext& ctx);
// Equal length and bytes; the time taken does not depend on where they differ.
bool tokens_equal(std::string_view a, std::string_view b);
// The context registered under `token`; none for a token never issued or already released.
std::optional<ToolContext> find_run_mcp_token(std::string_view token);

// Holds an attempt's token; releasing it (destruction) removes the registration.
class McpTokenGuard {
  public:
    McpTokenGuard() = default;
    explicit McpTokenGuard(std::optional<std::string> token) : token_(std::move(token)) {}
    McpTokenGuard(McpTokenGuard&& o) noexcept : token_(std::exchange(o.token_, std::nullopt)) {}
    McpTokenGuard& operator=(McpTokenGuard&& o) noexcept;
    McpTokenGuard(const McpTokenGuard&) = delete;
    McpTokenGuard& operator=(const McpTokenGuard&) = delete;
    ~McpTokenGuard() { release(); }

    const std::optional<std::string>& token() const { return token_; }
    void release();

  private:
    std::optional<std::string> token_;
};

// Where a CLI attempt reaches the local MCP server, and the bearer token it sends.
struct LocalMcpAccess {
    std::uint16_t port = 0;
    std::string token;
};

// The server's port with the attempt's run token, or the server token when the attempt got
// none (then only the run-free tools work). None when the server is not running.
std::optional<LocalMcpAccess> local_mcp_access(const Core& core,
                                               const std::optional<std::string>& run_token);

}  // namespace vantrel::core
