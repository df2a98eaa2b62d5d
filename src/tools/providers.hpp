// Hooks through which later subsystems (companion browser, computer use, mail, schedules,
// chat gateways, user MCP servers, the hosted connector) join the tool registry. Each
// default answers as if the subsystem were not built.
#pragma once

#include <functional>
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

namespace vantrel::tools {

using Definitions = std::function<std::vector<store::JsonValue>()>;
// An agent-side tool call without a run: (core, name, args).
using AgentCall = std::function<model::ToolOutput(const std::shared_ptr<core::Core>&,
                                                  const std::string&, const store::JsonValue&)>;
// An agent-side call that a Stop can end: (core, cancel, name, args). Inside a run the token
// is the run's; without one, the program's quit.
using CancellableAgentCall =
    std::function<model::ToolOutput(const std::shared_ptr<core::Core>&, const rt::CancelToken&,
                                    const std::string&, const store::JsonValue&)>;
// A call inside a run: (core, context, name, args).
using RunCall =
    std::function<model::ToolOutput(const std::shared_ptr<core::Core>&, const core::ToolContext&,
                                    const std::string&, const store::JsonValue&)>;

// What a bridged browser call answers: images come as bytes, the executor saves them.
struct BridgedImage {
    std::string media_type;
    std::string bytes;
};
struct BridgedOutput {
    std::string text;
    std::vector<BridgedImage> images;
    bool is_error = false;
};
// (core, context, session title, tool name, args).
using BridgeCall = std::function<BridgedOutput(
    const std::shared_ptr<core::Core>&, const core::ToolContext&, const std::string& title,
    const std::string& name, const store::JsonValue& args)>;

struct ToolProviders {
    std::function<bool()> bridge_in_use;        // the companion browser is connected or announced
    Definitions bridge_definitions;             // its tools, "browser_" names
    BridgeCall bridge_call;                     // one call of those tools
    std::function<void()> start_bridge_reaper;  // the idle-task reaper; once per process
    Definitions computer_definitions;           // the ten computer_* tools
    Definitions mail_definitions;  // mail_search, mail_read, mail_draft, calendar_events
    CancellableAgentCall mail_tool;
    AgentCall schedule_tool;  // schedule_create, schedule_list, schedule_delete
    AgentCall send_message;
    // The run's user MCP servers: none when the name is not one of their tools.
    std::function<std::optional<model::ToolOutput>(const std::shared_ptr<core::Core>&,
                                                   const core::ToolContext&, const std::string&,
                                                   const store::JsonValue&)>
        user_mcp_tool;
    RunCall connector_tool;  // "quorvane__" names
};

// "{name} is not available in this build", as an error.
model::ToolOutput not_available(std::string_view name);

// A copy of the hooks in force (every member set).
ToolProviders tool_providers();

// Replaces the hooks; members left empty keep their current value.
void set_tool_providers(ToolProviders providers);

// Back to the defaults (tests).
void reset_tool_providers();

}  // namespace vantrel::tools
