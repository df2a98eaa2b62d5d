// Sub-agents: a delegate_task call runs a second model loop inside the same run, from the
// task text alone, with the turn's model, system prompt and tools (less those it may not
// use). Its final report is the call's output; nothing of its conversation is stored.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/run_context.hpp"
#include "model/tool_port.hpp"
#include "native/turn_shared.hpp"
#include "store/json_value.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::native {

inline constexpr std::size_t kSubAgentStepLimit = 25;
inline constexpr std::size_t kDelegateSummaryChars = 140;
inline constexpr std::size_t kDelegateToolEndChars = 2'000;

inline constexpr std::string_view kSubAgentOpening =
    "You are a sub-agent. Another agent (your parent) gave you one task. Work on it on your "
    "own with the tools; you cannot ask the user or the parent anything, and you cannot save "
    "memories or skills, send messages or change schedules. Be efficient: run independent "
    "reads and searches in the same step. When you are done, reply with a concise report for "
    "the parent: what you found or did, exact file paths and commands, and anything you are "
    "unsure about. Your final message is the only thing the parent sees.\n\n## Task\n";
inline constexpr std::string_view kSubAgentContextHeading = "\n\n## Context from the parent\n";

// The definition every main-agent turn offers.
store::JsonValue delegate_task_definition();

// The sub-agent's opening message for a task and the parent's context (both trimmed).
std::string sub_agent_prompt(std::string_view task, std::string_view context);

// A delegate_task call of a main turn: "toolStart", the sub-agent, "toolEnd".
model::ToolOutput run_delegate_task(const std::shared_ptr<core::Core>& core,
                                    const core::ToolContext& ctx, const model::ToolCall& call,
                                    const std::shared_ptr<TurnShared>& turn);

// The sub-agent loop; at most 25 model requests. No images in the output.
model::ToolOutput run_sub_agent(std::string prompt, const core::ToolContext& ctx,
                                const std::shared_ptr<core::Core>& core,
                                const std::shared_ptr<TurnShared>& turn);

}  // namespace vantrel::native
