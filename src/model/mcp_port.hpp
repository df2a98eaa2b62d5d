// What the engine needs of the MCP layer for a native turn: connecting the user's enabled
// MCP servers, the run's set of their tools, and the hosted connector's tool list. The MCP
// layer installs its port at start; until then every enabled server fails to connect and
// the connector has no tokens.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/run_context.hpp"
#include "store/json_value.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
struct McpServerConfig;
}  // namespace vantrel::core

namespace vantrel::model {

inline constexpr const char* kMcpUnavailable = "MCP servers are not available in this build";

// One tool as a server lists it.
struct McpToolInfo {
    std::string name;
    std::string description;
    store::JsonValue input_schema;
};

// An open connection to one user MCP server; the MCP layer defines it.
class McpConnection;

struct McpServerConnection {
    std::shared_ptr<McpConnection> connection;
    std::vector<McpToolInfo> tools;  // in the server's order
};

// Where an offered tool name goes: the server and the server's own tool name.
struct McpRoute {
    std::string server;
    std::string tool;
};

// The hosted connector's MCP address and an access token that is valid now.
struct ConnectorAccess {
    std::string mcp_url;
    std::string access_token;
};

class McpPort {
  public:
    virtual ~McpPort() = default;
    // Connects one server and lists its tools; blocks. The error is the text users see.
    virtual std::expected<McpServerConnection, std::string> connect_user_server(
        const std::shared_ptr<core::Core>& core, const core::McpServerConfig& server,
        const core::RunContext& ctx) = 0;
    // The run's set: connections by server name, offered names to their routes.
    virtual std::shared_ptr<core::UserMcpSet> make_user_mcp_set(
        std::map<std::string, std::shared_ptr<McpConnection>> servers,
        std::map<std::string, McpRoute> routes) = 0;
    // The hosted connector: whether tokens are stored, and its tools.
    virtual bool connector_tokens_present(const std::shared_ptr<core::Core>& core) = 0;
    // Its tools; the run's Stop (`cancel`) ends the listing's waits.
    virtual Result<std::vector<McpToolInfo>> connector_list_tools(
        const std::shared_ptr<core::Core>& core, const rt::CancelToken* cancel) = 0;
    // The address and a valid token for a coding CLI, refreshing an expired token first; the
    // run's Stop (`cancel`) ends every wait of it, the wait for another caller's refresh too.
    virtual Result<ConnectorAccess> connector_access(const std::shared_ptr<core::Core>& core,
                                                     const rt::CancelToken* cancel) = 0;
};

// The installed port; the default fails every server with kMcpUnavailable.
std::shared_ptr<McpPort> mcp_port();
// Installs the MCP layer's port; null restores the default.
void install_mcp_port(std::shared_ptr<McpPort> port);

}  // namespace vantrel::model
