// What the local MCP server needs of the tool registry, behind an interface so that tests
// can run the server over a fake host.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_context.hpp"
#include "model/tool_port.hpp"
#include "store/json_value.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::mcp {

class ToolHost {
  public:
    virtual ~ToolHost() = default;
    // The definitions a run offers (settings read afresh), and the twelve run-free ones.
    virtual std::vector<store::JsonValue> run_tools(const std::shared_ptr<core::Core>& core,
                                                    const core::ToolContext& ctx) = 0;
    virtual std::vector<store::JsonValue> run_free_tools() = 0;
    virtual bool is_run_free(std::string_view name) = 0;
    virtual model::ToolOutput run_agent_tool(const std::shared_ptr<core::Core>& core,
                                             const std::string& name,
                                             const store::JsonValue& args) = 0;
    virtual std::optional<std::string> tool_group(std::string_view name) = 0;
    virtual model::ToolOutput execute_tool(const std::shared_ptr<core::Core>& core,
                                           const core::ToolContext& ctx,
                                           const model::ToolCall& call) = 0;
    // Asks the user as the executor would for a call of `name` in the run; true to go on.
    virtual bool approve(const std::shared_ptr<core::Core>& core, const core::ToolContext& ctx,
                         const std::string& name, const store::JsonValue& args) = 0;
};

// The host over the tool registry of tools/.
std::shared_ptr<ToolHost> registry_tool_host();

}  // namespace vantrel::mcp
