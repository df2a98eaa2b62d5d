// The default account, MCP and CLI probe ports and their installation.
#include "core/account.hpp"
#include "core/core.hpp"
#include "model/account_port.hpp"
#include "model/cli_probe.hpp"
#include "model/mcp_port.hpp"
#include "model/port_slot.hpp"

namespace vantrel::model {
namespace {

// The account session of Core: who signed in there.
class SessionAccount final : public AccountPort {
  public:
    std::optional<AccountUser> current_user(core::Core& core) override {
        if (!core.account_api) return std::nullopt;
        auto user = core::current_user(*core.account_api);
        if (!user) return std::nullopt;
        return AccountUser{user->id, user->email};
    }
};

class NoMcp final : public McpPort {
  public:
    std::expected<McpServerConnection, std::string> connect_user_server(
        const std::shared_ptr<core::Core>&, const core::McpServerConfig&,
        const core::RunContext&) override {
        return std::unexpected(std::string(kMcpUnavailable));
    }
    std::shared_ptr<core::UserMcpSet> make_user_mcp_set(
        std::map<std::string, std::shared_ptr<McpConnection>>,
        std::map<std::string, McpRoute>) override {
        return nullptr;
    }
    bool connector_tokens_present(const std::shared_ptr<core::Core>&) override { return false; }
    Result<std::vector<McpToolInfo>> connector_list_tools(const std::shared_ptr<core::Core>&,
                                                          const rt::CancelToken*) override {
        return fail(AppError::make("CONNECTOR_ERROR", kMcpUnavailable, 503));
    }
    Result<ConnectorAccess> connector_access(const std::shared_ptr<core::Core>&,
                                             const rt::CancelToken*) override {
        return fail(AppError::make("CONNECTOR_ERROR", kMcpUnavailable, 503));
    }
};

// Until the CLI drivers are part of the build nothing is found and no account is known.
class NoClis final : public CliProbe {
  public:
    CliStatus cli_version(std::string_view, const std::optional<std::string>&) override {
        return {};
    }
    CliAccountStatus account_status(core::Core&, const std::vector<core::CliAccount>&,
                                    const CliStatus&, const CliStatus&,
                                    const core::CliAccount& account) override {
        return {.id = account.id, .cli = account.cli};
    }
};

PortSlot<AccountPort, SessionAccount>& account_slot() {
    static PortSlot<AccountPort, SessionAccount> slot;
    return slot;
}
PortSlot<McpPort, NoMcp>& mcp_slot() {
    static PortSlot<McpPort, NoMcp> slot;
    return slot;
}
PortSlot<CliProbe, NoClis>& probe_slot() {
    static PortSlot<CliProbe, NoClis> slot;
    return slot;
}

}  // namespace

std::shared_ptr<AccountPort> account_port() {
    return account_slot().get();
}
void install_account_port(std::shared_ptr<AccountPort> port) {
    account_slot().install(std::move(port));
}

std::shared_ptr<McpPort> mcp_port() {
    return mcp_slot().get();
}
void install_mcp_port(std::shared_ptr<McpPort> port) {
    mcp_slot().install(std::move(port));
}

std::shared_ptr<CliProbe> cli_probe() {
    return probe_slot().get();
}
void install_cli_probe(std::shared_ptr<CliProbe> probe) {
    probe_slot().install(std::move(probe));
}

}  // namespace vantrel::model
