// The default account and MCP ports and their installation.
#include "core/account.hpp"
#include "core/core.hpp"
#include "engine/account_port.hpp"
#include "engine/mcp_port.hpp"
#include "engine/port_slot.hpp"

namespace vantrel::engine {
namespace {

// The account session of Core: who signed in there.
class SessionAccount final : public AccountPort {
  public:
    // Having no account API and having no signed-in user give the same empty result, so a caller
    // cannot tell them apart. Just the id and email are passed on.
    std::optional<AccountUser> current_user(core::Core& core) override {
        if (!core.account_api) return std::nullopt;
        auto user = core::current_user(*core.account_api);
        if (!user) return std::nullopt;
        return AccountUser{user->id, user->email};
    }
};

// Stands in when no other MCP port is installed: connecting and the connector calls fail with
// kMcpUnavailable.
class NoMcp final : public McpPort {
  public:
    std::expected<McpServerConnection, std::string> connect_user_server(
        const std::shared_ptr<core::Core>&, const core::McpServerConfig&,
        const core::RunContext&) override {
        // The error here is a plain string, unlike the connector calls below, which return an
        // AppError with status 503.
        return std::unexpected(std::string(kMcpUnavailable));
    }
    std::shared_ptr<core::UserMcpSet> make_user_mcp_set(
        std::map<std::string, std::shared_ptr<McpConnection>>,
        std::map<std::string, McpRoute>) override {
        // Callers must be ready for a null set.
        return nullptr;
    }
    bool connector_tokens_present(const std::shared_ptr<core::Core>&) override { return false; }
    Result<std::vector<McpToolInfo>> connector_list_tools(
        const std::shared_ptr<core::Core>&) override {
        return fail(AppError::make("CONNECTOR_ERROR", kMcpUnavailable, 503));
    }
    Result<ConnectorAccess> connector_access(const std::shared_ptr<core::Core>&) override {
        return fail(AppError::make("CONNECTOR_ERROR", kMcpUnavailable, 503));
    }
};

// A function-local static is built on first use, so the slot is ready even when called during
// another file's static initialisation, and C++ makes that first construction thread-safe.
PortSlot<AccountPort, SessionAccount>& account_slot() {
    static PortSlot<AccountPort, SessionAccount> slot;
    return slot;
}
PortSlot<McpPort, NoMcp>& mcp_slot() {
    static PortSlot<McpPort, NoMcp> slot;
    return slot;
}

}  // namespace

// The caller shares ownership, so a port it holds stays alive after another one is installed.
std::shared_ptr<AccountPort> account_port() {
    return account_slot().get();
}
void install_account_port(std::shared_ptr<AccountPort> port) {
    account_slot().install(std::move(port));
}

std::shared_ptr<McpPort> mcp_port() {
    return mcp_slot().get();
}
// Ownership moves into the slot that mcp_port reads.
void install_mcp_port(std::shared_ptr<McpPort> port) {
    mcp_slot().install(std::move(port));
}

}  // namespace vantrel::engine
