// Stand-ins for the account and MCP ports: a signed-in user, scripted user servers and a
// scripted hosted connector (its tokens, tool list and access).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "model/account_port.hpp"
#include "model/mcp_port.hpp"

namespace vantrel::model::testing {

class SignedIn : public AccountPort {
  public:
    std::optional<AccountUser> current_user(core::Core&) override {
        return AccountUser{"u1", "a@example.com"};
    }
};

class FakeMcp : public McpPort {
  public:
    std::map<std::string, std::vector<McpToolInfo>> servers;  // missing: fails to connect
    Result<std::vector<McpToolInfo>> connector = std::vector<McpToolInfo>{};
    Result<ConnectorAccess> access = ConnectorAccess{"https://cloud.example/mcp", "cloud-tok"};
    bool tokens = true;
    int access_asked = 0;
    const rt::CancelToken* access_cancel = nullptr;  // the token the last ask was given
    std::map<std::string, McpRoute> routes_seen;
    std::vector<std::string> connected;

    std::expected<McpServerConnection, std::string> connect_user_server(
        const std::shared_ptr<core::Core>&, const core::McpServerConfig& server,
        const core::RunContext&) override {
        auto it = servers.find(server.name);
        if (it == servers.end()) return std::unexpected(std::string("connection refused"));
        return McpServerConnection{nullptr, it->second};
    }
    std::shared_ptr<core::UserMcpSet> make_user_mcp_set(
        std::map<std::string, std::shared_ptr<McpConnection>> conns,
        std::map<std::string, McpRoute> routes) override {
        for (auto& [name, c] : conns) connected.push_back(name);
        routes_seen = std::move(routes);
        return nullptr;
    }
    bool connector_tokens_present(const std::shared_ptr<core::Core>&) override { return tokens; }
    Result<std::vector<McpToolInfo>> connector_list_tools(const std::shared_ptr<core::Core>&,
                                                          const rt::CancelToken*) override {
        return connector;
    }
    Result<ConnectorAccess> connector_access(const std::shared_ptr<core::Core>&,
                                             const rt::CancelToken* cancel) override {
        ++access_asked;
        access_cancel = cancel;
        return access;
    }
};

}  // namespace vantrel::model::testing
