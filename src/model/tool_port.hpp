// What the engine needs of the tools layer: the tool list of a run, the execution of one
// tool call, and the agent tools. The tools layer implements ToolPort and installs it at
// start; until then a run offers no tools and every call answers "Unknown tool {name}".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/run_context.hpp"
#include "store/blocks.hpp"
#include "store/json_value.hpp"

namespace vantrel::core {
struct Core;
struct ToolsConfig;
}  // namespace vantrel::core

namespace vantrel::model {

// One tool use of a model reply (or of a local MCP request).
struct ToolCall {
    std::string id;  // the model's tool-use id; not read by the executor
    std::string name;
    store::JsonValue input;  // normally an object of arguments
};

// The result of one tool call.
struct ToolOutput {
    std::string text;
    std::vector<store::ToolImage> images;  // only the computer_* tools attach images
    bool is_error = false;
};

inline ToolOutput tool_ok(std::string text) {
    return {std::move(text), {}, false};
}
inline ToolOutput tool_error(std::string text) {
    return {std::move(text), {}, true};
}

class ToolPort {
  public:
    virtual ~ToolPort() = default;

    // The definitions ({name, description, input_schema}) one turn offers its model, before
    // the engine adds its own ("delegate_task", MCP and connector tools).
    virtual std::vector<store::JsonValue> tool_list(const core::ToolsConfig& tools,
                                                    bool external_origin) = 0;

    // Runs one call: vetting, approval and the handler. Never fails; blocks the caller.
    virtual ToolOutput execute(const std::shared_ptr<core::Core>& core,
                               const core::ToolContext& ctx, const ToolCall& call) = 0;

    // One of the agent tools (memory, skills, session search, ...), without a run context.
    // Answers the success or error text as a ToolOutput.
    virtual ToolOutput run_agent_tool(const std::shared_ptr<core::Core>& core,
                                      const std::string& name, const store::JsonValue& args) = 0;

    // A run of the session ended: what was decided for that run (which browser the
    // session's browser tools use) is forgotten.
    virtual void run_ended(const std::string& session_id) { (void)session_id; }
};

// The installed port; the default offers nothing and answers "Unknown tool {name}".
std::shared_ptr<ToolPort> tool_port();

// Installs the tools layer's port (at start, before any run). Null restores the default.
void install_tool_port(std::shared_ptr<ToolPort> port);

}  // namespace vantrel::model
