#include "tools/port.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "model/tool_port.hpp"
#include "tools/agent_tools.hpp"
#include "tools/browser_gate.hpp"
#include "tools/definitions.hpp"
#include "tools/executor.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::tools {
namespace {

class RegistryPort final : public model::ToolPort {
  public:
    std::vector<store::JsonValue> tool_list(const core::ToolsConfig& tools,
                                            bool external_origin) override {
        return build_tool_list(tools, external_origin);
    }
    model::ToolOutput execute(const std::shared_ptr<core::Core>& core, const core::ToolContext& ctx,
                              const model::ToolCall& call) override {
        return execute_tool(core, ctx, call);
    }
    model::ToolOutput run_agent_tool(const std::shared_ptr<core::Core>& core,
                                     const std::string& name,
                                     const store::JsonValue& args) override {
        return tools::run_agent_tool(core, name, *args);
    }
    void run_ended(const std::string& session_id) override {
        clear_session_browser_mode(session_id);
    }
};

}  // namespace

void install_tools() {
    bind_builtin_tools();
    model::install_tool_port(std::make_shared<RegistryPort>());
}

}  // namespace vantrel::tools
