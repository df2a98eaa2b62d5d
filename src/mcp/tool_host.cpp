/*
 * Serves the local MCP server's tool requests by passing each one to the registry functions in
 * tools/. The host keeps no state: core, run context and arguments come in with the call that
 * needs them. Only the approval path combines several steps, going from permission mode and
 * summary to a risk, and from there to a question for the user.
 */
#include "mcp/tool_host.hpp"

#include <nlohmann/json.hpp>

#include "core/approvals.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"
#include "native/tool_summary.hpp"
#include "tools/agent_tools.hpp"
#include "tools/approval.hpp"
#include "tools/definitions.hpp"
#include "tools/executor.hpp"

namespace vantrel::mcp {
namespace {

class RegistryHost final : public ToolHost {
  public:
    std::vector<store::JsonValue> run_tools(const std::shared_ptr<core::Core>& core,
                                            const core::ToolContext& ctx) override {
        // Loaded on each call rather than kept, so a changed setting shows in the next list.
        const auto settings = core::settings_or_default(core::load_settings(*core));
        return tools::build_tool_list(settings.tools, ctx.external_origin());
    }
    std::vector<store::JsonValue> run_free_tools() override {
        return tools::agent_tool_definitions();
    }
    bool is_run_free(std::string_view name) override { return tools::is_agent_tool(name); }
    model::ToolOutput run_agent_tool(const std::shared_ptr<core::Core>& core,
                                     const std::string& name,
                                     const store::JsonValue& args) override {
        return tools::run_agent_tool(core, name, *args);
    }
    std::optional<std::string> tool_group(std::string_view name) override {
        return tools::tool_group(name);
    }
    model::ToolOutput execute_tool(const std::shared_ptr<core::Core>& core,
                                   const core::ToolContext& ctx,
                                   const model::ToolCall& call) override {
        return tools::execute_tool(core, ctx, call);
    }
    bool approve(const std::shared_ptr<core::Core>& core, const core::ToolContext& ctx,
                 const std::string& name, const store::JsonValue& args) override {
        const std::string mode = tools::permission_mode_for(*core, ctx);
        const std::string summary = native::tool_call_summary(name, *args);
        auto risk = tools::approval_risk(name, *args, false, mode, summary);
        // An empty risk means nothing needs asking and gives true at once; otherwise this blocks
        // on the user's answer.
        return !risk || core::request_approval(*core, ctx, name, *risk);
    }
};

}  // namespace

std::shared_ptr<ToolHost> registry_tool_host() {
    // Built on the first call and shared by later callers, which works because the host has no
    // state.
    static auto host = std::make_shared<RegistryHost>();
    return host;
}

}  // namespace vantrel::mcp
