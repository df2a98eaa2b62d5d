// The user's own MCP servers: programs started as children that speak MCP as JSON lines
// over their standard streams, or addresses reached with the HTTP client. Connects one
// server (handshake and tool list), calls its tools, and keeps a run's set of them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/run_context.hpp"
#include "core/settings.hpp"
#include "mcp/http_client.hpp"
#include "model/mcp_port.hpp"
#include "model/tool_port.hpp"
#include "platform/process.hpp"

namespace vantrel::model {

// One live connection to a user server, HTTP or stdio.
class McpConnection {
  public:
    virtual ~McpConnection() = default;
    virtual mcp::McpResult<mcp::McpToolResult> call_tool(const std::string& tool,
                                                         const mcp::json& arguments,
                                                         const rt::CancelToken* cancel) = 0;
};

}  // namespace vantrel::model

namespace vantrel::mcp {

inline constexpr const char* kConnectionTimedOut = "Connection timed out";
inline constexpr const char* kServerClosed = "The server closed the connection";

struct StdioLimits {
    std::chrono::milliseconds initialize{30'000};
    std::chrono::milliseconds list{30'000};
    std::chrono::milliseconds call{300'000};
    // An HTTP server's whole connect (handshake and tool list), each request also within
    // its own limit.
    std::chrono::milliseconds http_connect{30'000};
};

// One request-and-reply at a time per child; waiting for the turn ends on cancellation.
class ExchangeLock {
  public:
    bool lock(const rt::CancelToken* cancel);
    void unlock();

  private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool busy_ = false;  // guarded by mu_
};

class StdioMcpServer final : public model::McpConnection {
  public:
    // Starts `argv` (program first) with stderr to the null device; the child's tree is
    // killed when the server is dropped.
    static McpResult<std::shared_ptr<StdioMcpServer>> start(platform::ProcessSpec spec,
                                                            const std::string& command,
                                                            StdioLimits limits = {});
    // One request; the reply's "result" or the error text. Replies of other ids are skipped.
    McpResult<json> request(std::string_view method, const json& params,
                            std::chrono::milliseconds limit, const rt::CancelToken* cancel);
    McpResult<void> notify(std::string_view method, const rt::CancelToken* cancel);
    McpResult<McpToolResult> call_tool(const std::string& tool, const json& arguments,
                                       const rt::CancelToken* cancel) override;
    const StdioLimits& limits() const { return limits_; }

  private:
    StdioMcpServer(platform::Process child, StdioLimits limits)
        : child_(std::move(child)), limits_(limits) {}
    McpResult<void> write_line(const json& message, const rt::CancelToken* cancel);

    platform::Process child_;  // its stdin and buffered stdout belong to the exchange holder
    ExchangeLock exchange_;
    std::atomic<std::uint64_t> next_id_{1};
    StdioLimits limits_;
};

class HttpMcpServer final : public model::McpConnection {
  public:
    explicit HttpMcpServer(McpHttpEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
    McpResult<McpToolResult> call_tool(const std::string& tool, const json& arguments,
                                       const rt::CancelToken* cancel) override;
    const McpHttpEndpoint& endpoint() const { return endpoint_; }

  private:
    McpHttpEndpoint endpoint_;
};

struct ConnectedServer {
    std::shared_ptr<model::McpConnection> connection;
    std::vector<McpTool> tools;
};

// Connects one server and lists its tools, whether it is enabled or not.
McpResult<ConnectedServer> connect_user_mcp_server(const core::McpServerConfig& server,
                                                   const rt::CancelToken* cancel = nullptr,
                                                   StdioLimits limits = {});
// The names of its tools; the connection is dropped before returning.
McpResult<std::vector<std::string>> test_user_mcp_server(const core::McpServerConfig& server);

// A run's connected servers and the routes of their offered tool names.
class UserMcpTools final : public core::UserMcpSet {
  public:
    UserMcpTools(std::map<std::string, std::shared_ptr<model::McpConnection>> connections,
                 std::map<std::string, model::McpRoute> routes)
        : connections_(std::move(connections)), routes_(std::move(routes)) {}
    // None when `name` is not one of the run's user tools.
    std::optional<model::ToolOutput> call(const std::string& name, const json& arguments,
                                          const rt::CancelToken* cancel) const;

  private:
    std::map<std::string, std::shared_ptr<model::McpConnection>> connections_;
    std::map<std::string, model::McpRoute> routes_;
};

// Installs the engine's MCP port and the tool executor's user-tool hook (once).
void install_user_mcp();

}  // namespace vantrel::mcp
