// The local MCP server: JSON-RPC 2.0 over HTTP on 127.0.0.1, route "/mcp", bearer tokens.
// The server token serves the run-free tools; a run token serves the run's whole tool list
// as calls of that run.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/run_context.hpp"
#include "core/services.hpp"
#include "mcp/tool_host.hpp"
#include "net/http_server.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::mcp {

inline constexpr std::size_t kLocalMcpMaxBody = 2'097'152;
inline constexpr const char* kServerName = "quorvane-agent";
inline constexpr const char* kServerVersion = "1.0.15";
inline constexpr const char* kProtocolVersion = "2025-06-18";  // the newest one served
// The protocol versions "initialize" agrees to; any other is answered with kProtocolVersion.
inline constexpr const char* kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};
inline constexpr const char* kInstructions =
    "Vantrel tools on this computer: memory, skills, session search, schedules, "
    "Telegram/Discord messages, web search, a real browser (Chrome/Edge), image generation, "
    "text to speech, files and shell with background processes.";

struct LocalMcpState {
    std::shared_ptr<core::Core> core;
    std::string token;  // the server token
    std::shared_ptr<ToolHost> host;
};

// The host header names 127.0.0.1 or localhost in any case (any port); printable bytes only.
bool is_local_host(const net::HeaderList& headers);
// An Origin header that a page served from this computer sends: http or https with host
// localhost, 127.0.0.1 or [::1] and any port. Any other origin ("null" included) is foreign.
bool is_loopback_origin(std::string_view origin);
// The trimmed token of an "Authorization: Bearer <token>" header, the scheme in any case.
std::optional<std::string> bearer_token(const net::HeaderList& headers);
// Equal length and bytes, compared in time that does not depend on where they differ.
bool tokens_match(std::string_view a, std::string_view b);

// One JSON-RPC message; none for a notification or a response of the client. `run` is the
// request's run, if any.
std::optional<nlohmann::json> handle_jsonrpc(const nlohmann::json& message,
                                             const LocalMcpState& state,
                                             const std::optional<core::ToolContext>& run);

// The access check of a request head: a foreign Origin 403; a host that is not loopback, a
// missing, malformed or unknown bearer token 401. Admitted: the run of a run token, none for
// the server token.
std::expected<std::optional<core::ToolContext>, int> admit_local_mcp(
    const LocalMcpState& state, const net::HeaderList& headers);
// The server's pre-routing check: a POST to "/mcp" passes the access check on its head, so
// nobody without a token gets a byte of a body read (a body declared over the limit is left
// to the server's 413); any other request that carries a body is answered 404 or 405 unread.
std::optional<net::HttpResponse> local_mcp_head_check(const LocalMcpState& state,
                                                      net::HttpRequest& request);

// POST "/mcp": the access check (done on the head already when it came through the server),
// parse, single message or batch.
net::HttpResponse mcp_post_handler(const LocalMcpState& state, const net::HttpRequest& request);

struct LocalMcpOptions {
    std::uint16_t port = 0;
    // At most this many calls at once (each may wait up to 600 s on an approval); the
    // threads start with the calls and end when the server is quiet again.
    std::size_t threads = 64;
};

// A running local server; stops when destroyed.
class LocalMcpServer {
  public:
    // Binds 127.0.0.1 and starts serving. `on_ended` runs (on the serving thread) when the
    // serving loop ends by itself.
    static Result<std::unique_ptr<LocalMcpServer>> start(LocalMcpState state,
                                                         LocalMcpOptions options = {},
                                                         std::function<void()> on_ended = {});
    std::uint16_t port() const;
    const std::string& token() const { return state_.token; }
    ~LocalMcpServer();

  private:
    explicit LocalMcpServer(LocalMcpState state) : state_(std::move(state)) {}
    LocalMcpState state_;
    std::unique_ptr<net::HttpServer> http_;
};

// Starts the process's local server over the tool registry and records its port and token
// in core.local_mcp; a serving loop that ends is restarted (same token, same port first),
// and after three failed restarts the record is cleared. Returns the endpoint, or the error.
Result<core::LocalMcpEndpoint> serve_local_mcp(const std::shared_ptr<core::Core>& core,
                                               std::shared_ptr<ToolHost> host = nullptr);
// Stops the process's local server and clears the record (tests).
void stop_local_mcp(const std::shared_ptr<core::Core>& core);
// What the supervisor does when the serving loop ended (exposed for tests).
void restart_local_mcp(const std::shared_ptr<core::Core>& core);

}  // namespace vantrel::mcp
